# A device's hub message through the envelope, the quote conversion, JSON and the dispatcher.
norvo_fuzzer(hub_message ${CMAKE_CURRENT_LIST_DIR}/hub_message_fuzz.cc client-core platform
             messaging)
