/*
 * Makes arbitrary bytes fit to show on a terminal and counts the cells they take. The three public
 * functions walk the text alike: plain ASCII is handled byte by byte, anything else is decoded one
 * character at a time, and a byte that starts no valid character is dealt with alone, so the walk
 * always moves on. isPrintable has to agree with escaped on what is a control, because table
 * output skips the escaping on its word.
 */
#include "app/Display.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>

namespace reldb::console {
namespace {

// The length of the valid UTF-8 character at the start of text and its code point, or 0
// when text does not start with one.
std::size_t nextCharacter(std::string_view text, std::int32_t& codePoint) {
  // Bad input comes back as a negative number, which must not reach the unsigned cast, since
  // callers add the result to their index.
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                       static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

bool isControl(std::int32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    std::int32_t codePoint = 0;
    const std::size_t length = nextCharacter(text.substr(i), codePoint);
    if (length == 0) {
      appendHex(out, "\\x", byte, 2);
      ++i;
    } else if (codePoint == '\n') {
      out += "\\n";
      ++i;
    } else if (codePoint == '\t') {
      out += "\\t";
      ++i;
    } else if (codePoint == '\r') {
      out += "\\r";
      ++i;
    } else if (codePoint < 0x80) {
      // Printable ASCII was taken above, so this is a control or DEL, one byte long.
      appendHex(out, "\\x", byte, 2);
      ++i;
    } else if (isControl(codePoint)) {
      appendHex(out, "\\u", static_cast<unsigned>(codePoint), 4);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool isPrintable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      ++i;
      continue;
    }
    std::int32_t codePoint = 0;
    const std::size_t length = nextCharacter(text.substr(i), codePoint);
    if (length == 0 || isControl(codePoint)) return false;
    i += length;
  }
  return true;
}

std::size_t cellWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++width;
      ++i;
      continue;
    }
    std::int32_t codePoint = 0;
    const std::size_t length = nextCharacter(text.substr(i), codePoint);
    if (length == 0) {
      ++width;
      ++i;
      continue;
    }
    // Cells, not bytes: a two-byte "é" adds 1, a three-byte Chinese character adds 2.
    width += static_cast<std::size_t>(utf8proc_charwidth(codePoint));
    i += length;
  }
  return width;
}

}  // namespace reldb::console
