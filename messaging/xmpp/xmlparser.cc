/*
 * Builds XmlElement trees from bytes by driving one expat parser through callbacks. TreeBuilder
 * works in two modes. Stream mode serves XmppStreamParser: it reports the root's opening tag, each
 * complete top-level child and the root's end to a Handler. Document mode serves
 * XmlElement::ForStr and keeps the whole tree. In stream mode a byte boundary is kept at the end
 * of the last stanza, so that the unfinished stanza can be measured against kMaxStanzaBytes. A
 * DOCTYPE, an entity declaration or a processing instruction stops expat with a reason. A Reset
 * asked for inside a callback only stops expat; Feed then goes on with a fresh parser from the
 * byte after the element that asked for it.
 */
#include "messaging/xmpp/xmlparser.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace buzz {

namespace {

// Expat reports a namespaced name as "uri<sep>local"; local names never hold a blank.
constexpr char kNsSeparator = ' ';

// Splits at the last blank, so the namespace is everything before it. For example "jabber:client
// message" gives namespace "jabber:client" and local part "message"; a name with no blank has no
// namespace.
QName NameFromExpat(const char* name) {
  const char* sep = std::strrchr(name, kNsSeparator);
  if (sep == nullptr) return QName(std::string(), name);
  return QName(std::string(name, sep - name), sep + 1);
}

// Only the four XML white-space characters count; a length of 0 counts as blank.
bool IsBlank(const char* s, int len) {
  for (int i = 0; i < len; ++i) {
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return false;
  }
  return true;
}

// Builds element trees from expat's callbacks. In stream mode the root is reported on its own
// and each of its children as a tree; in document mode the root is the tree.
class TreeBuilder {
 public:
  // In stream mode `handler` must not be null: the stream callbacks call it without a check. Only
  // Fail tolerates null.
  TreeBuilder(bool stream_mode, XmppStreamParser::Handler* handler)
      : stream_mode_(stream_mode), handler_(handler) {
    Create();
  }
  ~TreeBuilder() { XML_ParserFree(parser_); }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  bool failed() const { return failed_; }
  bool limit_exceeded() const { return limit_exceeded_; }

  // Create clears the failure flags along with the tree state, so a failed parser is usable again
  // after this.
  void Reset() {
    XML_ParserFree(parser_);
    Create();
  }

  // Input is given to expat in slices of at most 64 KiB, and only the last slice is marked final.
  // For example 150000 bytes go as 65536, 65536 and 18928. With len 0 the loop still runs once, so
  // a final empty feed lets expat report an empty document.
  bool Feed(const char* data, size_t len, bool final) {
    if (failed_) return false;
    // Slices keep the size check close to the bytes that break it.
    constexpr size_t kSlice = 64 * 1024;
    size_t offset = 0;
    do {
      const size_t n = std::min(kSlice, len - offset);
      const XML_Status status =
          XML_Parse(parser_, data + offset, static_cast<int>(n), final && offset + n == len);
      // A parser stopped by XML_StopParser also lands here, with XML_ERROR_ABORTED, both for Abort
      // and for RequestReset.
      if (status == XML_STATUS_ERROR) {
        if (reset_requested_) {
          // The handler restarted the stream inside a callback: go on with a fresh document
          // from the byte after the element that ended it.
          const XML_Index consumed = reset_index_ - fed_;
          reset_requested_ = false;
          Reset();
          // When the index falls outside this slice, the rest of the piece is not parsed.
          if (consumed >= 0 && static_cast<size_t>(consumed) <= n) {
            offset += static_cast<size_t>(consumed);
            continue;
          }
          return !failed_;
        }
        if (!failed_) {
          const XML_Error code = XML_GetErrorCode(parser_);
          Fail(code == XML_ERROR_ABORTED ? abort_reason_ : XML_ErrorString(code));
        }
        return false;
      }
      // fed_ grows only after a slice parsed without error; the reset path above relies on it not
      // yet counting the current slice.
      fed_ += static_cast<XML_Index>(n);
      offset += n;
      // Checked once per slice, and only bytes after boundary_ count, so completed stanzas and
      // blank keep-alives do not add up. For example, with one unfinished stanza starting at
      // boundary 0, sixteen full slices make exactly 1048576 bytes, which passes; the seventeenth
      // slice fails.
      if (stream_mode_ &&
          fed_ - boundary_ > static_cast<XML_Index>(XmppStreamParser::kMaxStanzaBytes)) {
        limit_exceeded_ = true;
        Fail("stanza too large");
        return false;
      }
    } while (offset < len);
    return true;
  }

  // Called by the stream parser's Reset() while a callback runs.
  bool in_callback() const { return in_callback_ > 0; }
  // Records the absolute index of the byte after the current token, then stops expat. Because the
  // stop cannot be resumed, XML_Parse returns an error, which Feed recognises by reset_requested_.
  void RequestReset() {
    reset_requested_ = true;
    reset_index_ = XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Null unless a document-mode root was closed.
  std::unique_ptr<XmlElement> TakeDocument() { return std::move(document_); }

 private:
  // Counts nesting, so in_callback() is true while any element or text handler runs.
  struct CallbackScope {
    explicit CallbackScope(TreeBuilder* b) : b_(b) { ++b_->in_callback_; }
    ~CallbackScope() { --b_->in_callback_; }
    TreeBuilder* b_;
  };

  // The separator matches kNsSeparator, which NameFromExpat splits on. abort_reason_ and
  // reset_requested_ are not touched here.
  void Create() {
    parser_ = XML_ParserCreateNS("UTF-8", kNsSeparator);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &TreeBuilder::OnStart, &TreeBuilder::OnEnd);
    XML_SetCharacterDataHandler(parser_, &TreeBuilder::OnText);
    XML_SetStartDoctypeDeclHandler(parser_, &TreeBuilder::OnDoctype);
    XML_SetEntityDeclHandler(parser_, &TreeBuilder::OnEntityDecl);
    XML_SetProcessingInstructionHandler(parser_, &TreeBuilder::OnPi);
    depth_ = 0;
    stack_.clear();
    current_root_.reset();
    boundary_ = 0;
    fed_ = 0;
    failed_ = false;
    limit_exceeded_ = false;
  }

  // Only the first failure reaches the handler.
  void Fail(const std::string& message) {
    if (failed_) return;
    failed_ = true;
    if (handler_ != nullptr) handler_->OnXmlError(message);
  }

  // The reason is reported by Feed once expat returns XML_ERROR_ABORTED.
  void Abort(const char* reason) {
    abort_reason_ = reason;
    XML_StopParser(parser_, XML_FALSE);
  }

  // atts alternates name and value and ends with a null pointer.
  static std::unique_ptr<XmlElement> MakeElement(const char* name, const char** atts) {
    auto elem = std::make_unique<XmlElement>(NameFromExpat(name));
    for (int i = 0; atts[i] != nullptr; i += 2) elem->SetAttr(NameFromExpat(atts[i]), atts[i + 1]);
    return elem;
  }

  // The depth is checked before it is raised, so at most kMaxDepth levels including the root are
  // allowed. For example the 64th nested element takes depth_ from 63 to 64, and the 65th aborts.
  static void OnStart(void* user, const char* name, const char** atts) {
    auto* b = static_cast<TreeBuilder*>(user);
    CallbackScope scope(b);
    if (b->failed_ || b->reset_requested_) return;
    if (b->depth_ >= XmppStreamParser::kMaxDepth) {
      b->limit_exceeded_ = true;
      b->Abort("elements nested too deeply");
      return;
    }
    ++b->depth_;
    // The stream root is not kept: the handler sees it by reference, and it is destroyed on
    // return. The boundary moves past the opening tag.
    if (b->stream_mode_ && b->depth_ == 1) {
      b->boundary_ = XML_GetCurrentByteIndex(b->parser_) + XML_GetCurrentByteCount(b->parser_);
      std::unique_ptr<XmlElement> root = MakeElement(name, atts);
      b->handler_->OnStreamStart(*root);
      return;
    }
    std::unique_ptr<XmlElement> elem = MakeElement(name, atts);
    XmlElement* raw = elem.get();
    // An element with no open parent starts a new tree owned by current_root_; stack_ holds raw
    // pointers into that tree.
    if (b->stack_.empty()) {
      b->current_root_ = std::move(elem);
    } else {
      b->stack_.back()->AddElement(std::move(elem));
    }
    b->stack_.push_back(raw);
  }

  static void OnEnd(void* user, const char* /*name*/) {
    auto* b = static_cast<TreeBuilder*>(user);
    CallbackScope scope(b);
    if (b->failed_ || b->reset_requested_) return;
    --b->depth_;
    // Closing the stream root; no stanza is open at this point.
    if (b->stream_mode_ && b->depth_ == 0) {
      b->handler_->OnStreamEnd();
      return;
    }
    if (!b->stack_.empty()) b->stack_.pop_back();
    // Still inside a stanza.
    if (!b->stack_.empty()) return;
    if (!b->stream_mode_) {
      b->document_ = std::move(b->current_root_);
      return;
    }
    // The boundary moves past the closing tag before ownership passes to the handler, leaving
    // current_root_ empty.
    b->boundary_ = XML_GetCurrentByteIndex(b->parser_) + XML_GetCurrentByteCount(b->parser_);
    b->handler_->OnStanza(std::move(b->current_root_));
  }

  static void OnText(void* user, const char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(user);
    CallbackScope scope(b);
    if (b->failed_ || b->reset_requested_) return;
    if (b->stack_.empty()) {
      // White space between stanzas (keep-alives) moves the boundary on; other text there
      // has no meaning and is dropped.
      if (IsBlank(s, len)) {
        b->boundary_ = XML_GetCurrentByteIndex(b->parser_) + XML_GetCurrentByteCount(b->parser_);
      }
      return;
    }
    // Expat may split one text run into several calls; each chunk is appended as it comes.
    b->stack_.back()->AddText(std::string(s, len));
  }

  // These three handlers run without a CallbackScope and regardless of failed_.
  static void OnDoctype(void* user, const char*, const char*, const char*, int) {
    static_cast<TreeBuilder*>(user)->Abort("document type declarations are not allowed");
  }
  static void OnEntityDecl(void* user, const char*, int, const char*, int, const char*, const char*,
                           const char*, const char*) {
    static_cast<TreeBuilder*>(user)->Abort("entity declarations are not allowed");
  }
  static void OnPi(void* user, const char*, const char*) {
    static_cast<TreeBuilder*>(user)->Abort("processing instructions are not allowed");
  }

  const bool stream_mode_;
  XmppStreamParser::Handler* handler_;
  XML_Parser parser_ = nullptr;
  int depth_ = 0;
  // Points into the tree owned by current_root_; it is not owned itself.
  std::vector<XmlElement*> stack_;
  std::unique_ptr<XmlElement> current_root_;
  std::unique_ptr<XmlElement> document_;
  bool failed_ = false;
  bool limit_exceeded_ = false;  // the failure is one of our limits, not bad XML
  const char* abort_reason_ = "aborted";
  // Nesting count kept by CallbackScope.
  int in_callback_ = 0;
  bool reset_requested_ = false;
  XML_Index reset_index_ = 0;
  XML_Index fed_ = 0;       // bytes given to the current expat parser
  XML_Index boundary_ = 0;  // where the current stanza began (end of the last one)
};

}  // namespace

// The stream parser always uses stream mode.
struct XmppStreamParser::Impl {
  explicit Impl(Handler* handler) : builder(true, handler) {}
  TreeBuilder builder;
};

XmppStreamParser::XmppStreamParser(Handler* handler) : impl_(std::make_unique<Impl>(handler)) {}

XmppStreamParser::~XmppStreamParser() = default;

// An empty piece is not given to expat; it only reports whether the stream has failed. A stream is
// never marked final.
bool XmppStreamParser::Parse(const char* data, size_t len) {
  if (len == 0) return !impl_->builder.failed();
  return impl_->builder.Feed(data, len, false);
}

// Freeing expat while one of its callbacks runs is not allowed, so inside a callback the reset is
// deferred to Feed.
void XmppStreamParser::Reset() {
  if (impl_->builder.in_callback()) {
    impl_->builder.RequestReset();
  } else {
    impl_->builder.Reset();
  }
}

bool XmppStreamParser::failed() const { return impl_->builder.failed(); }

bool XmppStreamParser::limit_exceeded() const { return impl_->builder.limit_exceeded(); }

// Document mode with no handler: every failure shows only as a null result.
std::unique_ptr<XmlElement> XmlElement::ForStr(const std::string& text) {
  TreeBuilder builder(false, nullptr);
  if (!builder.Feed(text.data(), text.size(), true)) return nullptr;
  return builder.TakeDocument();
}

}  // namespace buzz
