/*
 * Pure text work in both directions: buildCommandLine passes the program and each argument through
 * quoteCommandLineArg, while argumentsAsTyped takes arguments already split and separates those
 * that swallowed their followers at a misread quote.
 */
#include "platform/command_line.h"

#include <algorithm>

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

  // Backslashes matter only once a quote follows, so the run is copied first and topped up later:
  // a\"b gains one for the run and one for the quote, giving a\\\"b.
  std::size_t backslashes = 0;  // the run just copied
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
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

std::vector<std::string> argumentsAsTyped(const std::vector<std::string>& split) {
  std::vector<std::string> args;
  for (const std::string& arg : split) {
    const std::size_t quote = arg.find('"');
    if (quote == std::string::npos) {
      args.push_back(arg);
      continue;
    }
    std::string first = arg.substr(0, quote);
    if (first.size() == 2 && first[1] == ':') first += '\\';
    args.push_back(std::move(first));
    std::string rest = arg.substr(quote + 1);
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t start = rest.find_first_not_of(" \t", at);
      if (start == std::string::npos) break;
      // The last word has no white space after it; min turns npos into the size, which ends the
      // loop.
      const std::size_t end = std::min(rest.find_first_of(" \t", start), rest.size());
      args.push_back(rest.substr(start, end - start));
      at = end;
    }
  }
  return args;
}

}  // namespace kestrune
