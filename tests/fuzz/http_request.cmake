# The HTTP request head parser that reads what devices send over a stream channel.
norvo_fuzzer(http_request ${CMAKE_CURRENT_LIST_DIR}/http_request_fuzz.cc messaging)
