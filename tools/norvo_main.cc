// norvo: the hub's command-line tool for users, support and device developers.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"

namespace {

// Goes to stderr with exit 2 on misuse, and to stdout with exit 0 when help is asked for.
void PrintUsage(FILE* out) {
  std::fputs(
      "usage: norvo COMMAND [ARGS]\n"
      "\n"
      "commands:\n"
      "  library scan|browse|show|checksum   check and rebuild the media library\n"
      "  transcode [--start S] [--buffer B] FILE\n"
      "                                      write a song's stream as a device receives it\n"
      "  frames                              check a song stream read on standard input\n"
      "  device signin|probe|browse ...      sign in as a device; ask the hub\n"
      "  hub [--jid JID ...]                 run the hub without a window (from the stored\n"
      "                                      settings when no account is given)\n"
      "  settings show|set|add-folder|remove-folder|account ...\n"
      "                                      the hub's stored settings\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string command = argv[1];
  // Each command sees its own arguments, argv[0] being the command's name.
  const int sub_argc = argc - 1;
  // For "norvo library scan /music", sub_argc is 3 and sub_argv is {"library", "scan", "/music"},
  // so each command's argv[1] is its first own argument.
  char** sub_argv = argv + 1;
  if (command == "library") return norvo_tool::RunLibrary(sub_argc, sub_argv);
  if (command == "transcode") return norvo_tool::RunTranscode(sub_argc, sub_argv);
  if (command == "frames") return norvo_tool::RunFrames(sub_argc, sub_argv);
  if (command == "device") return norvo_tool::RunDevice(sub_argc, sub_argv);
  if (command == "hub") return norvo_tool::RunHub(sub_argc, sub_argv);
  if (command == "settings") return norvo_tool::RunSettings(sub_argc, sub_argv);
  // The help words are tried only after no command name has matched.
  if (command == "help" || command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  // Any word not matched above, an option included, is an unknown command and exits with status 2.
  std::fprintf(stderr, "norvo: unknown command \"%s\"\n", command.c_str());
  PrintUsage(stderr);
  return 2;
}
