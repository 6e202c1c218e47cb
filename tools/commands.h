// The commands of the `norvo` tool. Each takes the arguments after "norvo" (argv[0] is the
// command's own name) and returns the process exit status: 0 success, 2 bad usage, 1 failure.
#pragma once

#include <string>

class NorvoCoreClient;

namespace norvo_tool {

int RunLibrary(int argc, char** argv);    // tools/library_command.cc
int RunTranscode(int argc, char** argv);  // tools/transcode_command.cc
int RunFrames(int argc, char** argv);     // tools/transcode_command.cc
int RunDevice(int argc, char** argv);     // tools/device_command.cc
// argv[0] is "probe" or "browse".
int RunDeviceRequest(int argc, char** argv);  // tools/device_request_command.cc
// argv[0] is "play" or "sync".
int RunDeviceStream(int argc, char** argv);  // tools/device_stream_command.cc
// A device command's identity: with a NAME (--name) that is its resource and the device name the
// hub lists it by; without one "norvo-device-N" (a random N) and "norvo device tool".
void NameDevice(NorvoCoreClient* client, const std::string& name);
int RunHub(int argc, char** argv);       // tools/hub_command.cc
int RunSettings(int argc, char** argv);  // tools/settings_command.cc

}  // namespace norvo_tool
