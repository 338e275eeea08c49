// Tokens of both script languages. Keywords come out as identifiers; the
// parsers compare their lower-case text.
#pragma once

#include "scripting/engine.h"

namespace vkp::script {

enum class Tok : uint8_t { End, Ident, Int, Float, Str, Op, Newline };

struct Token {
  Tok kind = Tok::End;
  QString text;   // identifier as written, operator text, string value
  QString low;    // lower-case identifier / operator
  int64_t ival = 0;
  double fval = 0;
  int line = 1, col = 1;
  bool spaceBefore = false;
};

class Lexer {
 public:
  Lexer(const QString& src, Language lang, const QString& unitName);
  std::vector<Token> tokenize();  // throws ScriptError on bad input
  // {$I name} / {$INCLUDE name} directives met: the index of the token they
  // stand before, and the file name.
  struct Include {
    size_t before;
    QString name;
    int line, col;
  };
  std::vector<Include> includes;

 private:
  [[noreturn]] void fail(const QString& msg, int line, int col);
  QChar peek(int k = 0) const { return pos_ + k < src_.size() ? src_[pos_ + k] : QChar(); }
  void advance();
  void skipSpaceAndComments(bool& sawNewline);
  Token number();
  Token pascalString();
  Token basicString();

  const QString& src_;
  Language lang_;
  QString unit_;
  int pos_ = 0, line_ = 1, col_ = 1;
  size_t emitted_ = 0;
};

}  // namespace vkp::script
