// This file exists because the TOML library the program is built with, toml++ 3.3.0 (Debian
// bookworm's libtomlplusplus-dev), reaches undefined behaviour on some inputs that anyone can
// write into a configuration file (see toml_precheck.h for which). Every text is looked at here
// before the parser sees it. The build requires exactly that version (CMakeLists.txt, and the
// check of the library's version macros below): another version may have mended these cases or
// broken others, and someone must look again before this guard is trusted with it.

#include "config/toml_precheck.h"

#include <fmt/format.h>
#include <toml++/impl/version.h>
#include <utf8proc.h>

#include <cstdint>
#include <string>

static_assert(TOML_LIB_MAJOR == 3 && TOML_LIB_MINOR == 3 && TOML_LIB_PATCH == 0,
              "toml_precheck.cpp guards toml++ 3.3.0: check the guard against this version");

namespace quorlet {
namespace {

// Length of the well-formed UTF-8 sequence starting at `at`, 0 when it is not one (overlong
// forms, surrogates, values above U+10FFFF and truncated sequences included), as the parser's
// decoder judges it.
size_t utf8Length(std::string_view s, size_t at) {
  utf8proc_int32_t codepoint;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                       static_cast<utf8proc_ssize_t>(s.size() - at), &codepoint);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isBareKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A character as the parser's messages show it: control characters escaped.
std::string shown(std::string_view character) {
  const unsigned char c = static_cast<unsigned char>(character[0]);
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      if (c < 0x20 || c == 0x7f) return fmt::format("\\u{:04X}", c);
      return std::string(character);
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Status run() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = lineStart_ = 3;  // the parser skips a BOM
    while (i_ < s_.size()) {
      Step step = Step::Go;
      switch (state_) {
        case State::Normal:
          step = normal();
          break;
        case State::Comment:
          step = comment();
          break;
        case State::Basic:
          step = basic();
          break;
        case State::Literal:
          step = literal();
          break;
        case State::MultiLineBasic:
          step = multiLineBasic();
          break;
        case State::MultiLineLiteral:
          step = multiLineLiteral();
          break;
      }
      if (step == Step::Refuse) return fail(ErrorCode::InvalidInput, std::move(error_));
      if (step == Step::Stop) break;
    }
    return {};
  }

 private:
  enum class State { Normal, Comment, Basic, Literal, MultiLineBasic, MultiLineLiteral };
  // Stop: the parser fails at or before this point, so nothing after it can reach it.
  enum class Step { Go, Stop, Refuse };

  // The length of the character at i_, or 0 when it is not valid UTF-8.
  size_t characterLength() const { return utf8Length(s_, i_); }

  Step refuse(std::string reason) {
    size_t column = 1;
    for (size_t k = lineStart_; k < i_; ++k) {
      if ((static_cast<unsigned char>(s_[k]) & 0xc0) != 0x80) ++column;
    }
    error_ = fmt::format("line {}, column {}: {}", line_, column, reason);
    return Step::Refuse;
  }

  Step newLine() {
    ++i_;
    ++line_;
    lineStart_ = i_;
    lineHasContent_ = false;
    return Step::Go;
  }

  size_t quotesAt(size_t at, char quote) const {
    size_t n = 0;
    while (at + n < s_.size() && s_[at + n] == quote) ++n;
    return n;
  }

  Step normal() {
    const char c = s_[i_];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t length = characterLength();
      if (length == 0) return Step::Stop;
      return refuse(fmt::format("unexpected non-ASCII character '{}' outside a string or comment",
                                s_.substr(i_, length)));
    }
    if (c == '\n') {
      if (open_.empty()) afterEquals_ = false;
      blankSinceLast_ = true;
      bareValue_ = false;
      return newLine();
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      if (bareValue_ && c == ' ' && dateThenOneDigit()) {
        i_ = bareStart_;
        return refuse("Error while parsing value: could not determine value type");
      }
      blankSinceLast_ = true;
      bareValue_ = false;
      ++i_;
      return Step::Go;
    }
    const bool lineStart = !lineHasContent_;
    lineHasContent_ = true;
    const char previous = lineStart ? '\n' : last_;
    const bool blankBefore = blankSinceLast_;
    last_ = c;
    blankSinceLast_ = false;
    const bool inValue = afterEquals_ || (!open_.empty() && open_.back() == '[');
    // A value that starts with a digit or a sign (a number, a date, a time) is read by the parser
    // as one bare token up to a blank, ",", "]", "}" or "#", whatever it holds: quotes and brackets
    // in it open nothing, and a non-ASCII character in it reaches the parser's tests for bare
    // characters.
    if (!bareValue_ && inValue && (isDigit(c) || c == '+' || c == '-') &&
        (blankBefore || std::string_view("=[,").find(previous) != std::string_view::npos)) {
      bareValue_ = true;
      bareStart_ = i_;
    }
    if (bareValue_) {
      if (c == ',' || c == ']' || c == '}' || c == '#') {
        bareValue_ = false;
      } else if (c == '"' || c == '\'' || c == '[' || c == '{' || c == '=') {
        ++i_;
        return Step::Go;
      }
    }
    if ((c == '"' || c == '\'') &&
        std::string_view("\n=[{,.").find(previous) == std::string_view::npos) {
      // Not where a string can start: either the parser stops here, or the quote is part of a
      // bare value ("-\"") that the parser reads on, character by character.
      if (blankBefore) return Step::Stop;
      ++i_;
      return Step::Go;
    }
    if ((c == 'T' || c == 't') && inValue && i_ > 0 && isDigit(s_[i_ - 1]) &&
        (i_ + 1 >= s_.size() || !isDigit(s_[i_ + 1]))) {
      // A date and its time: the parser asserts that the time starts with a digit.
      if (i_ + 1 >= s_.size()) return Step::Stop;
      const size_t length = utf8Length(s_, i_ + 1);
      if (length == 0) return Step::Stop;
      ++i_;
      return refuse(fmt::format("Error while parsing time: expected 2-digit hour, saw '{}'",
                                shown(s_.substr(i_, length))));
    }
    switch (c) {
      case '=':
        afterEquals_ = true;
        ++i_;
        return Step::Go;
      case ',':
        if (!open_.empty() && open_.back() == '{') afterEquals_ = false;
        ++i_;
        return Step::Go;
      case '#':
        state_ = State::Comment;
        ++i_;
        return Step::Go;
      case '"':
      case '\'': {
        const bool multiLine = quotesAt(i_, c) >= 3;
        if (c == '"') {
          state_ = multiLine ? State::MultiLineBasic : State::Basic;
        } else {
          state_ = multiLine ? State::MultiLineLiteral : State::Literal;
        }
        i_ += multiLine ? 3 : 1;
        escaped_ = skippingWhitespace_ = beforeLineBreak_ = false;
        return Step::Go;
      }
      case '[':
        if (lineStart && open_.empty()) return tableHeader();
        open_ += c;
        ++i_;
        return Step::Go;
      case '{':
        open_ += c;
        afterEquals_ = false;
        ++i_;
        return Step::Go;
      case '}':
        // Where an array expects a value, the parser asserts that it does not see a "}".
        if (!open_.empty() && open_.back() == '[') {
          return refuse("Error while parsing value: could not determine value type");
        }
        [[fallthrough]];
      case ']':
        if (!open_.empty()) open_.pop_back();
        ++i_;
        return Step::Go;
      default:
        ++i_;
        return Step::Go;
    }
  }

  // At the blank after a bare value: the parser takes the value for a date ("1979-05-27") and
  // reads on past the blank in case a time follows; when one digit and then the end of the value
  // follow, it breaks an assertion. Whether it takes the value for a date is decided as the parser
  // decides it: by the ten characters it read (underscores skipped) and the traits it noted.
  bool dateThenOneDigit() const {
    // The parser reads no more than 127 characters of a value before deciding its type.
    if (i_ - bareStart_ >= 128) return false;
    if (i_ + 2 >= s_.size() || !isDigit(s_[i_ + 1])) return false;
    const char after = s_[i_ + 2];
    if (!(after == ' ' || after == '\t' || (after >= '\n' && after <= '\r') || after == ']' ||
          after == '}' || after == ',' || after == '#')) {
      return false;
    }
    std::string read;
    for (size_t k = bareStart_; k < i_; ++k) {
      if (s_[k] != '_') read += s_[k];
    }
    if (read.size() != 10 || !isDigit(read[0]) || read[4] != '-' || read[7] != '-') return false;
    // Anything the parser notes besides digits and minus signs makes it something else.
    const bool beginsZero = read[0] == '0';
    bool minus = false;
    for (size_t count = 1; count <= read.size(); ++count) {
      const char c = read[count - 1];
      switch (c) {
        case '-':
          minus = true;
          break;
        case '+':
        case '.':
        case ':':
        case 't':
        case 'T':
        case 'z':
        case 'Z':
          return false;
        case 'b':
        case 'B':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
          if (count == 2 && beginsZero) return false;
          break;
        case 'e':
        case 'E':
          // An exponent, as long as no sign came before it (the other traits end the scan here).
          if (count > 1 && !minus) return false;
          break;
        default:
          // 'p' counts only after an 'x', which already returned.
          break;
      }
    }
    return true;
  }

  // "[" or "[[" at the start of a line, outside any value: the key must start with a bare-key
  // character or a quote. The parser itself settles every other case before it reads the key.
  Step tableHeader() {
    ++i_;
    last_ = '[';
    const auto skipBlanks = [&] {
      bool skipped = false;
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) {
        ++i_;
        skipped = true;
      }
      return skipped;
    };
    const bool blank = skipBlanks();
    if (i_ < s_.size() && s_[i_] == '[') {
      if (blank) return Step::Stop;  // "[ [": the parser refuses the gap first
      ++i_;
      skipBlanks();
    }
    if (i_ >= s_.size()) return Step::Stop;
    const char c = s_[i_];
    if (c == ']' || c == '"' || c == '\'' || isBareKeyCharacter(c)) return Step::Go;
    if (static_cast<unsigned char>(c) >= 0x80) return Step::Go;  // refused on the next step
    return refuse(fmt::format(
        "Error while parsing key: expected bare key starting character or string delimiter, saw "
        "'{}'",
        shown(s_.substr(i_, 1))));
  }

  Step comment() {
    const char c = s_[i_];
    if (c == '\n') {
      state_ = State::Normal;
      newLine();
      return Step::Go;
    }
    const size_t length = characterLength();
    if (length == 0) return Step::Stop;
    i_ += length;
    return Step::Go;
  }

  // A single-line string: a line break inside it is an error the parser stops at.
  Step basic() {
    const char c = s_[i_];
    if (c == '\n') return Step::Stop;
    if (c == '"') {
      state_ = State::Normal;
      last_ = c;
      ++i_;
      return Step::Go;
    }
    if (c == '\\') {
      ++i_;
      if (i_ < s_.size() && s_[i_] == '\n') return Step::Stop;
      if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) < 0x80) ++i_;
      return Step::Go;
    }
    const size_t length = characterLength();
    if (length == 0) return Step::Stop;
    i_ += length;
    return Step::Go;
  }

  Step literal() {
    const char c = s_[i_];
    if (c == '\n') return Step::Stop;
    if (c == '\'') {
      state_ = State::Normal;
      last_ = c;
      ++i_;
      return Step::Go;
    }
    const size_t length = characterLength();
    if (length == 0) return Step::Stop;
    i_ += length;
    return Step::Go;
  }

  // Three to five quotes end a multi-line string (the fourth and fifth belong to its text);
  // fewer are text.
  Step closingQuotes(char quote) {
    const size_t run = quotesAt(i_, quote);
    if (run < 3) {
      i_ += run;
      skippingWhitespace_ = false;
      return Step::Go;
    }
    i_ += run > 5 ? 5 : run;
    state_ = State::Normal;
    lineHasContent_ = true;
    last_ = quote;
    blankSinceLast_ = false;
    return Step::Go;
  }

  // The parser asks its whitespace test about the character after a backslash and, after a
  // line-ending backslash, about every character up to the first that is not blank: none of
  // those may be non-ASCII.
  Step multiLineBasic() {
    const char c = s_[i_];
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    const size_t length = ascii ? 1 : characterLength();
    if (length == 0) return Step::Stop;
    if (escaped_) {
      escaped_ = false;
      if (!ascii) {
        return refuse(fmt::format("Error while parsing string: unknown escape sequence '\\{}'",
                                  s_.substr(i_, length)));
      }
      if (c == '\v' || c == '\f') return Step::Stop;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        // A line-ending backslash: blanks up to the line break, then every blank is skipped.
        skippingWhitespace_ = true;
        beforeLineBreak_ = c != '\n';
        if (c == '\n') return newLine();
      }
      ++i_;
      return Step::Go;
    }
    if (beforeLineBreak_) {
      if (!ascii) return refuseAfterLineEndingBackslash(length);
      if (c == '\n') {
        beforeLineBreak_ = false;
        return newLine();
      }
      if (c != ' ' && c != '\t' && c != '\r') return Step::Stop;  // not a line-ending backslash
      ++i_;
      return Step::Go;
    }
    if (c == '"') return closingQuotes('"');
    if (c == '\\') {
      escaped_ = true;
      skippingWhitespace_ = false;
      ++i_;
      return Step::Go;
    }
    if (c == '\n') return newLine();
    if (!ascii) {
      if (skippingWhitespace_) return refuseAfterLineEndingBackslash(length);
      i_ += length;
      return Step::Go;
    }
    if (c != ' ' && c != '\t' && c != '\r') skippingWhitespace_ = false;
    ++i_;
    return Step::Go;
  }

  Step refuseAfterLineEndingBackslash(size_t length) {
    return refuse(fmt::format(
        "Error while parsing string: the non-ASCII character '{}' cannot follow a line-ending "
        "backslash (write it as a \\u escape)",
        s_.substr(i_, length)));
  }

  Step multiLineLiteral() {
    const char c = s_[i_];
    if (c == '\'') return closingQuotes('\'');
    if (c == '\n') {
      newLine();
      return Step::Go;
    }
    const size_t length = characterLength();
    if (length == 0) return Step::Stop;
    i_ += length;
    return Step::Go;
  }

  std::string_view s_;
  size_t i_ = 0;
  size_t line_ = 1;
  size_t lineStart_ = 0;
  bool lineHasContent_ = false;  // something but blanks before i_ on this line (outside strings)
  char last_ = '\n';             // the last character outside strings that was not blank
  bool blankSinceLast_ = false;  // blanks or a line break came after it
  bool afterEquals_ = false;  // in a value: after "=" on this line, or in an inline table's entry
  bool bareValue_ = false;    // in a value that starts with a digit or a sign (see normal)
  size_t bareStart_ = 0;      // where that value starts
  std::string open_;          // the arrays ('[') and inline tables ('{') open at i_, innermost last
  State state_ = State::Normal;
  bool escaped_ = false;             // multi-line basic string: the last character was a backslash
  bool skippingWhitespace_ = false;  // multi-line basic string: after a line-ending backslash
  bool beforeLineBreak_ = false;     // ... and before the line break that must follow it
  std::string error_;
};

}  // namespace

Status precheckToml(std::string_view text) {
  return Scanner(text).run();
}

}  // namespace quorlet
