# The session message and share description parsers against arbitrary XML: whatever they
# accept must build to XML that parses back to the same values.
norvo_fuzzer(session_description ${CMAKE_CURRENT_LIST_DIR}/session_description_fuzz.cc messaging)
