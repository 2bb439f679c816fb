# cmake -DIN=<file or empty> -DOUT=<file.cpp> -P embed_text.cmake
# Writes a .cpp defining bundle::build_settings::kTestCaPem from IN's text (empty without IN).
set(text "")
if(DEFINED IN AND NOT IN STREQUAL "")
  file(READ "${IN}" text)
  if(text MATCHES "\\)PEM\"")
    message(FATAL_ERROR "${IN} cannot be embedded: it holds the literal's closing delimiter")
  endif()
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from the test CA's PEM file; empty in release builds.\n"
  "#include \"bundle_build_settings.hpp\"\n\n"
  "namespace bundle::build_settings {\n\n"
  "const std::string_view kTestCaPem = R\"PEM(${text})PEM\";\n\n"
  "}  // namespace bundle::build_settings\n")
file(RENAME "${OUT}.tmp" "${OUT}")
