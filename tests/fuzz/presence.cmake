# Presence, subscription, roster and vCard stanzas through their parsers.
norvo_fuzzer(presence ${CMAKE_CURRENT_LIST_DIR}/presence_fuzz.cc client-core platform messaging)
