/*
 * Quotes each argument in one pass over its bytes, then joins the program name and the arguments
 * with single spaces.
 */
#include "platform/command_line.h"

namespace kestrune {

std::string quoteCommandLineArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool hasSpace = false;
  bool hasQuoteOrBackslash = false;
  for (char c : arg) {
    if (c == ' ' || c == '\t') hasSpace = true;
    if (c == '"' || c == '\\') hasQuoteOrBackslash = true;
  }
  std::string out;
  out.reserve(arg.size() + 8);
  if (hasSpace) out += '"';
  if (!hasQuoteOrBackslash) {
    out += arg;
    if (hasSpace) out += '"';
    return out;
  }

  std::size_t backslashes = 0;  // the run just copied
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // In a\"b the one backslash is already in out: one more doubles it and a third escapes the
      // quote, giving a\\\"b.
      if (c == '"') {
        out.append(backslashes, '\\');  // doubles the run already copied
        out += '\\';
      }
      backslashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteCommandLineArg(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteCommandLineArg(arg);
  }
  return line;
}

}  // namespace kestrune
