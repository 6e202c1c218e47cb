// Reads the input as an XML document, then as a session IQ and as a share description (the
// document itself, or the description an initiate carries). Anything accepted must build and
// parse back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "messaging/session/sessionmessages.h"
#include "messaging/session/sharedescription.h"

namespace {

void CheckDescription(const buzz::XmlElement& element) {
  cricket::FileShareDescription description;
  std::string error;
  if (!cricket::ParseShareDescription(element, &description, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  auto written = buzz::XmlElement::ForStr(cricket::WriteShareDescription(description)->Str());
  cricket::FileShareDescription back;
  if (!written || !cricket::ParseShareDescription(*written, &back, &error) ||
      !(back == description)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto element = buzz::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size));
  if (!element) return 0;
  CheckDescription(*element);
  cricket::SessionMessage message;
  std::string error;
  if (!cricket::ParseSessionMessage(*element, &message, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (message.description) CheckDescription(*message.description);
  cricket::SessionMessage back;
  auto built = buzz::XmlElement::ForStr(cricket::BuildSessionIq(message)->Str());
  if (!built || !cricket::ParseSessionMessage(*built, &back, &error) ||
      back.action != message.action || back.sid != message.sid ||
      back.initiator != message.initiator || back.candidates != message.candidates ||
      back.reason != message.reason || back.info.size() != message.info.size()) {
    std::abort();
  }
  return 0;
}
