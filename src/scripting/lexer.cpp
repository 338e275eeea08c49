#include "scripting/lexer.h"

#include <cmath>

namespace vkp::script {

Lexer::Lexer(const QString& src, Language lang, const QString& unitName) : src_(src), lang_(lang), unit_(unitName) {}

// Always throws and never returns, so callers can treat a failed check as the end of scanning.
void Lexer::fail(const QString& msg, int line, int col) {
  ScriptError e(QStringLiteral("ECompileError"), msg);
  e.compileError = true;
  e.unitName = unit_;
  e.line = line;
  e.col = col;
  throw e;
}

// At the end of the text it does nothing, which is why every scanning loop also checks
// peek().isNull() to stop.
void Lexer::advance() {
  if (pos_ < src_.size()) {
    if (src_[pos_] == QLatin1Char('\n')) {
      line_++;
      col_ = 1;
    } else {
      col_++;
    }
    pos_++;
  }
}

// sawNewline is only ever set here, never cleared, so tokenize() resets it before each call.
void Lexer::skipSpaceAndComments(bool& sawNewline) {
  for (;;) {
    QChar c = peek();
    if (c.isNull()) return;
    if (c == QLatin1Char('\n')) {
      sawNewline = true;
      advance();
      continue;
    }
    if (c.isSpace()) {
      advance();
      continue;
    }
    if (c == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
      while (!peek().isNull() && peek() != QLatin1Char('\n')) advance();
      continue;
    }
    if (lang_ == Language::Pascal) {
      if (c == QLatin1Char('{')) {
        // start is the index just past the opening brace, so body becomes the trimmed text between
        // the two braces.
        int l = line_, cc = col_, start = pos_ + 1;
        while (!peek().isNull() && peek() != QLatin1Char('}')) advance();
        if (peek().isNull()) fail(QStringLiteral("Unterminated comment"), l, cc);
        const QString body = src_.mid(start, pos_ - start).trimmed();
        advance();
        // {$I file} and {$INCLUDE file}; {$I+} and {$I-} are switches, not files.
        if (body.startsWith(QLatin1Char('$'))) {
          const qsizetype sp = body.indexOf(QLatin1Char(' '));
          const QString word = sp < 0 ? body.mid(1) : body.mid(1, sp - 1);
          if (sp > 0 && (word.compare(QLatin1String("I"), Qt::CaseInsensitive) == 0 ||
                         word.compare(QLatin1String("INCLUDE"), Qt::CaseInsensitive) == 0)) {
            QString name = body.mid(sp + 1).trimmed();
            // A quoted name such as 'my unit.inc' loses its quotes. The size check keeps a lone
            // quote from being cut to an empty or negative range.
            if (name.size() > 1 && name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\''))) name = name.mid(1, name.size() - 2);
            includes.push_back({emitted_, name, l, cc});
          }
        }
        continue;
      }
      if (c == QLatin1Char('(') && peek(1) == QLatin1Char('*')) {
        int l = line_, cc = col_;
        advance();
        advance();
        while (!peek().isNull() && !(peek() == QLatin1Char('*') && peek(1) == QLatin1Char(')'))) advance();
        if (peek().isNull()) fail(QStringLiteral("Unterminated comment"), l, cc);
        advance();
        advance();
        continue;
      }
    } else {
      // Basic comment: only the rest of the line is skipped, and the newline is left in place so
      // it still ends the statement.
      if (c == QLatin1Char('\'')) {
        while (!peek().isNull() && peek() != QLatin1Char('\n')) advance();
        continue;
      }
      // "_" at the end of a line eats the underscore, any CRs and the line break without setting
      // sawNewline, so the statement continues on the next line.
      if (c == QLatin1Char('_') && (peek(1) == QLatin1Char('\n') || peek(1) == QLatin1Char('\r'))) {
        advance();
        while (peek() == QLatin1Char('\r')) advance();
        advance();  // line continuation
        continue;
      }
      // REM counts only as a whole word: "remark" or "xrem" stay identifiers because of the checks
      // on the following and preceding characters.
      if ((c == QLatin1Char('r') || c == QLatin1Char('R')) && src_.mid(pos_, 3).compare(QLatin1String("rem"), Qt::CaseInsensitive) == 0 &&
          (peek(3).isNull() || peek(3).isSpace()) && (pos_ == 0 || !src_[pos_ - 1].isLetterOrNumber())) {
        while (!peek().isNull() && peek() != QLatin1Char('\n')) advance();
        continue;
      }
    }
    return;
  }
}

Token Lexer::number() {
  Token t;
  t.line = line_;
  t.col = col_;
  QString digits;
  // skip is 1 for "$" and 2 for "&H". More than 16 digits fails. Sixteen digits above the Int64
  // range turn negative through the cast, so $FFFFFFFFFFFFFFFF gives -1.
  auto hex = [&](int skip) {
    for (int k = 0; k < skip; k++) advance();
    uint64_t v = 0;
    int n = 0;
    while (peek().isDigit() || (peek().toLower() >= QLatin1Char('a') && peek().toLower() <= QLatin1Char('f'))) {
      int c = peek().toLower().unicode();
      v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
      if (++n > 16) fail(QStringLiteral("Integer constant too large"), t.line, t.col);
      advance();
    }
    if (!n) fail(QStringLiteral("Hexadecimal digits expected"), t.line, t.col);
    // Basic allows an optional trailing "&", as in &HFF&.
    if (lang_ == Language::Basic && peek() == QLatin1Char('&')) advance();
    t.kind = Tok::Int;
    t.ival = int64_t(v);
    return t;
  };
  if (peek() == QLatin1Char('$')) return hex(1);
  if (peek() == QLatin1Char('&')) return hex(2);
  bool isFloat = false;
  while (peek().isDigit()) {
    digits += peek();
    advance();
  }
  // A dot counts as a decimal point only when a digit follows it, so "1..5" lexes as Int 1, "..",
  // Int 5.
  if (peek() == QLatin1Char('.') && peek(1).isDigit()) {
    isFloat = true;
    digits += QLatin1Char('.');
    advance();
    while (peek().isDigit()) {
      digits += peek();
      advance();
    }
  }
  // "e" starts an exponent only when digits follow, optionally after a sign. In "2e" the "e" is
  // left to start an identifier.
  if ((peek() == QLatin1Char('e') || peek() == QLatin1Char('E')) &&
      (peek(1).isDigit() || ((peek(1) == QLatin1Char('-') || peek(1) == QLatin1Char('+')) && peek(2).isDigit()))) {
    isFloat = true;
    digits += QLatin1Char('e');
    advance();
    if (peek() == QLatin1Char('-') || peek() == QLatin1Char('+')) {
      digits += peek();
      advance();
    }
    while (peek().isDigit()) {
      digits += peek();
      advance();
    }
  }
  if (isFloat) {
    t.kind = Tok::Float;
    t.fval = digits.toDouble();
    if (!std::isfinite(t.fval)) fail(QStringLiteral("Invalid floating point constant"), t.line, t.col);
  } else {
    bool ok;
    t.ival = digits.toLongLong(&ok);
    t.kind = Tok::Int;
    if (!ok) {  // too big for Int64: a real constant, as in Delphi
      t.kind = Tok::Float;
      t.fval = digits.toDouble();
    }
  }
  return t;
}

// Adjacent quoted parts and #codes join into one token. For example, 'It''s'#13#10 gives It's
// followed by CR LF. CRs inside quotes are dropped.
Token Lexer::pascalString() {
  Token t;
  t.kind = Tok::Str;
  t.line = line_;
  t.col = col_;
  for (;;) {
    if (peek() == QLatin1Char('\'')) {
      advance();
      for (;;) {
        QChar c = peek();
        if (c.isNull() || c == QLatin1Char('\n')) fail(QStringLiteral("Unterminated string"), t.line, t.col);
        advance();
        if (c == QLatin1Char('\'')) {
          if (peek() == QLatin1Char('\'')) {
            t.text += c;
            advance();
            continue;
          }
          break;
        }
        if (c != QLatin1Char('\r')) t.text += c;
      }
    } else if (peek() == QLatin1Char('#')) {
      advance();
      int64_t v = 0;
      int n = 0;
      if (peek() == QLatin1Char('$')) {
        advance();
        while (peek().isDigit() || (peek().toLower() >= QLatin1Char('a') && peek().toLower() <= QLatin1Char('f'))) {
          int c = peek().toLower().unicode();
          v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
          // The range check runs after each digit, so a long run of digits fails before v can
          // overflow.
          if (v > 0xFFFF) fail(QStringLiteral("Character code out of range"), line_, col_);
          advance();
          n++;
        }
      } else {
        while (peek().isDigit()) {
          v = v * 10 + (peek().unicode() - '0');
          if (v > 0xFFFF) fail(QStringLiteral("Character code out of range"), line_, col_);
          advance();
          n++;
        }
      }
      if (!n) fail(QStringLiteral("Character code expected after #"), line_, col_);
      t.text += QChar(char16_t(v));
    } else {
      break;
    }
  }
  return t;
}

// Called with peek() on the opening quote. A doubled quote stands for one literal quote. Unlike in
// pascalString, a carriage return is kept.
Token Lexer::basicString() {
  Token t;
  t.kind = Tok::Str;
  t.line = line_;
  t.col = col_;
  advance();
  for (;;) {
    QChar c = peek();
    if (c.isNull() || c == QLatin1Char('\n')) fail(QStringLiteral("Unterminated string"), t.line, t.col);
    advance();
    if (c == QLatin1Char('"')) {
      if (peek() == QLatin1Char('"')) {
        t.text += c;
        advance();
        continue;
      }
      break;
    }
    t.text += c;
  }
  return t;
}

std::vector<Token> Lexer::tokenize() {
  std::vector<Token> out;
  for (;;) {
    bool nl = false;
    int before = pos_;
    // Recorded before the skip, so any include found while skipping points at the index of the
    // next token.
    emitted_ = out.size();
    skipSpaceAndComments(nl);
    // Basic gets one Newline per line break, never at the start of the output and never two in a
    // row.
    if (nl && lang_ == Language::Basic && !out.empty() && out.back().kind != Tok::Newline) {
      Token t;
      t.kind = Tok::Newline;
      t.line = line_;
      t.col = col_;
      out.push_back(t);
    }
    QChar c = peek();
    if (c.isNull()) break;
    Token t;
    // True when anything at all was skipped, so spaceBefore tells "a -b" apart from "a-b" for the
    // parser.
    bool space = pos_ > before;
    if (c.isLetter() || c == QLatin1Char('_')) {
      t.kind = Tok::Ident;
      t.line = line_;
      t.col = col_;
      while (peek().isLetterOrNumber() || peek() == QLatin1Char('_')) {
        t.text += peek();
        advance();
      }
      // Basic type suffixes (Name$) are accepted and ignored.
      if (lang_ == Language::Basic && (peek() == QLatin1Char('$') || peek() == QLatin1Char('%'))) advance();
      t.low = t.text.toLower();
    } else if (c.isDigit() || (c == QLatin1Char('$') && lang_ == Language::Pascal) ||
               (lang_ == Language::Basic && c == QLatin1Char('&') && (peek(1) == QLatin1Char('H') || peek(1) == QLatin1Char('h')))) {
      t = number();
    } else if (lang_ == Language::Pascal && (c == QLatin1Char('\'') || c == QLatin1Char('#'))) {
      t = pascalString();
    } else if (lang_ == Language::Basic && c == QLatin1Char('"')) {
      t = basicString();
    } else {
      t.kind = Tok::Op;
      t.line = line_;
      t.col = col_;
      // Two-character operators are tried first. "&=" is skipped in Pascal and ":=" in Basic, so
      // Basic "a:=b" lexes as ":" then "=".
      static const char* two[] = {":=", "<=", ">=", "<>", "..", "+=", "-=", "*=", "/=", "&="};
      QString s2 = src_.mid(pos_, 2);
      bool matched = false;
      for (const char* op : two) {
        if (s2 == QLatin1String(op)) {
          if (lang_ == Language::Pascal && (s2 == QLatin1String("&="))) continue;
          if (lang_ == Language::Basic && s2 == QLatin1String(":=")) continue;
          t.text = s2;
          advance();
          advance();
          matched = true;
          break;
        }
      }
      if (!matched) {
        static const QString ones = QStringLiteral("+-*/=<>()[],;:.@^&\\");
        // Any character outside this set is a compile error. low is copied as-is so the parser can
        // compare operators and identifiers through the same field.
        if (!ones.contains(c)) fail(QStringLiteral("Illegal character '%1'").arg(c), line_, col_);
        t.text = c;
        advance();
      }
      t.low = t.text;
    }
    t.spaceBefore = space;
    out.push_back(std::move(t));
  }
  Token e;
  e.kind = Tok::End;
  e.line = line_;
  e.col = col_;
  // Basic output always ends with a Newline, so the last statement is closed before End.
  if (lang_ == Language::Basic && !out.empty() && out.back().kind != Tok::Newline) {
    Token n = e;
    n.kind = Tok::Newline;
    out.push_back(n);
  }
  out.push_back(e);
  return out;
}

}  // namespace vkp::script
