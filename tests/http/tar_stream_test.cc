// Folders as tar streams: a folder read as a tar and written back gives the same files; a hostile
// tar writes nothing outside the target folder; a folder travels as an HTTP body until the end.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "messaging/http/httpclient.h"
#include "messaging/http/httpserver.h"
#include "messaging/http/tarstream.h"
#include "tests/common/temp_dir.h"
#include "tests/http/memory_pipe.h"

namespace {

namespace fs = std::filesystem;
using norvo_test::TempDir;

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary ofstream writes and closes at the end of the statement.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Relative path -> content ("<dir>" for folders) of everything under `root`, links included.
std::map<std::string, std::string> Tree(const std::string& root) {
  // A std::map orders its keys, so two trees compare equal whatever order the walk visits them in.
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // Links are tested first because is_directory follows links, which would report a link to a
    // folder as "<dir>".
    if (it->is_symlink()) {
      tree[rel] = "<link>";
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

std::string ReadAll(talk_base::StreamInterface* s) {
  std::string out;
  char buffer[5000];  // not a multiple of the tar block
  size_t n = 0;
  // Stops at the first result other than SR_SUCCESS, whether end, block or error.
  while (s->Read(buffer, sizeof(buffer), &n, nullptr) == talk_base::SR_SUCCESS)
    out.append(buffer, n);
  return out;
}

TEST(TarStreamTest, FolderRoundTrip) {
  TempDir src("tar-src");
  WriteFile(src / "a.mp3", std::string(300000, 'x'));
  WriteFile(src / "empty.txt", "");
  WriteFile(src / "Ça ira/東京.jpg", "jpeg");
  fs::create_directories(src / "sub/deeper/empty");
  fs::create_symlink("/etc/passwd", src / "link");        // never sent
  fs::create_directory_symlink("/etc", src / "dirlink");  // never followed
  talk_base::TarStream reader;
  // Open with true reads the folder as a tar; with false, the writer below extracts into the
  // folder.
  ASSERT_TRUE(reader.Open(src.path(), true));
  size_t size = 0;
  EXPECT_FALSE(reader.GetAvailable(&size));  // sent with a length of -1
  std::vector<std::string> started;
  struct Names : sigslot::has_slots<> {
    void On(const std::string& n) { names->push_back(n); }
    std::vector<std::string>* names;
  } names;
  names.names = &started;
  // Each entry's relative name is signalled as it starts. The expected order is byte order with
  // each folder followed by its contents: "Ça ira" comes last because its first byte is above 's'.
  // Neither link appears.
  reader.SignalNextEntry.connect(&names, &Names::On);
  const std::string tar = ReadAll(&reader);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(started, (std::vector<std::string>{"a.mp3", "empty.txt", "sub", "sub/deeper",
                                               "sub/deeper/empty", "Ça ira", "Ça ira/東京.jpg"}));

  TempDir dst("tar-dst");
  talk_base::TarStream writer;
  ASSERT_TRUE(writer.Open(dst / "in", false));
  // 7000-byte slices make tar headers and file data straddle write boundaries.
  for (size_t i = 0; i < tar.size(); i += 7000) {
    size_t n = 0;
    ASSERT_EQ(writer.Write(tar.data() + i, std::min<size_t>(7000, tar.size() - i), &n, nullptr),
              talk_base::SR_SUCCESS);
  }
  // Close finishes extraction, so failed() is checked only after it.
  writer.Close();
  EXPECT_FALSE(writer.failed());
  auto expected = Tree(src.path());
  // Links are not extracted, so they are removed from the source tree before comparing.
  expected.erase("link");
  expected.erase("dirlink");
  EXPECT_EQ(Tree(dst / "in"), expected);
}

// A tar made entry by entry, as a hostile peer would.
struct Hostile {
  std::string name;
  // An AE_IF* file type from libarchive.
  mode_t type;
  std::string content;
  std::string link = "";  // symlink target, or hard link source when `hard`
  bool hard = false;
};

// Writes entries with libarchive into an in-memory string in the restricted pax format. The
// callback appends each block to `out`, and a block size of 0 asks libarchive not to pad its
// output. Return codes are not checked.
std::string MakeTar(const std::vector<Hostile>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_per_block(a, 0);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* o, const void* d, size_t n) -> la_ssize_t {
        static_cast<std::string*>(o)->append(static_cast<const char*>(d), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Hostile& h : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, h.name.c_str());
    archive_entry_set_filetype(e, h.type);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(h.content.size()));
    // A hard link takes its source from `link`; otherwise a non-empty `link` makes a symlink.
    if (h.hard) archive_entry_set_hardlink(e, h.link.c_str());
    if (!h.hard && !h.link.empty()) archive_entry_set_symlink(e, h.link.c_str());
    archive_write_header(a, e);
    if (!h.content.empty()) archive_write_data(a, h.content.data(), h.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// For each case the writer must report failure, list only the entries it did extract, leave
// nothing outside "in", and create no link. The cases show that a refused entry is skipped while
// later safe entries are still written.
TEST(TarStreamTest, HostileEntriesNeverLeaveTheFolder) {
  TempDir root("tar-hostile");
  const std::string target = root / "in";
  struct Case {
    const char* name;
    std::vector<Hostile> entries;
    std::vector<std::string> extracted;
  };
  const Case cases[] = {
      {"climbs", {{"../evil", AE_IFREG, "x"}, {"ok.txt", AE_IFREG, "ok"}}, {"ok.txt"}},
      {"climbs later", {{"a/../../evil", AE_IFREG, "x"}}, {}},
      {"absolute", {{"/tmp/evil-norvo-tar", AE_IFREG, "x"}}, {}},
      {"symlink", {{"link", AE_IFLNK, "", "/etc"}, {"ok.txt", AE_IFREG, "ok"}}, {"ok.txt"}},
      {"symlink then a file through it",
       {{"l", AE_IFLNK, "", ".."}, {"l/evil", AE_IFREG, "x"}},
       {"l/evil"}},  // no link was made: the file lands in a real folder "l"
      {"hard link", {{"h", AE_IFREG, "", "/etc/passwd", true}}, {}},
      {"device", {{"dev", AE_IFCHR, ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the target keeps one case's output out of the next case's check.
    fs::remove_all(target);
    const std::string tar = MakeTar(c.entries);
    talk_base::TarStream writer;
    ASSERT_TRUE(writer.Open(target, false));
    // The Write itself succeeds even when entries are refused; the refusal shows only through
    // failed().
    ASSERT_EQ(writer.Write(tar.data(), tar.size(), nullptr, nullptr), talk_base::SR_SUCCESS);
    writer.Close();
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.extracted(), c.extracted);
    // Walks the whole root rather than the target, so anything written beside "in" is caught.
    for (const auto& [path, content] : Tree(root.path())) {
      EXPECT_TRUE(path == "in" || path.rfind("in/", 0) == 0) << path;
      EXPECT_NE(content, "<link>") << path;
    }
    EXPECT_FALSE(fs::exists(root / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil-norvo-tar"));
  }
  // Not a tar at all.
  talk_base::TarStream writer;
  ASSERT_TRUE(writer.Open(target, false));
  // Input that is not a tar also ends with failed() true after Close.
  writer.Write("garbage", 7, nullptr, nullptr);
  writer.Close();
  EXPECT_TRUE(writer.failed());
}

// The folder served as a response body and received into another folder.
TEST(TarStreamTest, FolderAsAnHttpBody) {
  TempDir src("tar-http-src");
  WriteFile(src / "one.mp3", std::string(200000, '1'));
  WriteFile(src / "two/three.jpg", "3");
  TempDir dst("tar-http-dst");

  // Side is both the server's handler and the client's pool. Each request for a connection makes a
  // 4096-byte pipe whose server end goes to its own server.
  http_test::EventQueue queue;
  struct Side : sigslot::has_slots<>, talk_base::StreamPool {
    // Serves the folder as a tar body whatever the request path.
    void OnRequest(talk_base::HttpServer* s, talk_base::HttpServerTransaction* t) {
      auto tar = std::make_unique<talk_base::TarStream>();
      EXPECT_TRUE(tar->Open(folder, true));
      t->response.set_success("application/x-tar", std::move(tar));
      s->Respond(t);
    }
    talk_base::StreamInterface* RequestConnectedStream(const std::string&, int*) override {
      auto [c, s] = http_test::PipeEnd::Make(queue, 4096);
      server.HandleConnection(std::move(s));
      client_end = std::move(c);
      return client_end.get();
    }
    void ReturnConnectedStream(talk_base::StreamInterface*) override {}
    void OnDone(talk_base::HttpClient*, int e) { error = e; }
    http_test::EventQueue* queue = nullptr;
    std::string folder;
    talk_base::HttpServer server;
    std::unique_ptr<http_test::PipeEnd> client_end;
    int error = -1;
  } side;
  side.queue = &queue;
  side.folder = src.path();
  side.server.SignalHttpRequest.connect(&side, &Side::OnRequest);
  talk_base::HttpClient client("agent", &side);
  client.SignalHttpClientComplete.connect(&side, &Side::OnDone);
  // The response document is a TarStream writing into "album", so the body is extracted as it
  // arrives.
  auto tar = std::make_unique<talk_base::TarStream>();
  ASSERT_TRUE(tar->Open(dst / "album", false));
  client.response().document = std::move(tar);
  client.request().path = "/tmp-1/album";
  client.start();
  queue.RunUntilIdle();
  EXPECT_EQ(side.error, talk_base::HE_NONE);
  // "-1" shows the tar was sent as a body running until the end of the stream.
  EXPECT_EQ(client.response().headers.Get("Content-Length"), "-1");
  // Closing the writer completes extraction before the trees are compared.
  client.response().document->Close();
  EXPECT_EQ(Tree(dst / "album"), Tree(src.path()));
}

}  // namespace
