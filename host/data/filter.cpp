// The filter language: a recursive-descent parser into FilterNode trees, and their
// compilation against a field layout for evaluation (host/data/filter_eval.h).
//
//   expr       := and_expr { OR and_expr }
//   and_expr   := not_expr { AND not_expr }
//   not_expr   := NOT not_expr | primary
//   primary    := '(' expr ')' | field ( IS [NOT] NULL | op literal )
//   literal    := 'text' | number | NULL | TRUE | FALSE
//
// "field = null" and "field <> null" mean IS NULL and IS NOT NULL: a literal null can only
// be meant that way, and the value form of ValorParaFiltro writes null as "null".

#include "host/data/filter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/data/filter_eval.h"
#include "host/rtl/rtl.h"

namespace zfis {

namespace {

// One method per grammar rule: each reads from pos_, leaves pos_ just past what it took, and
// reports failure by exception, so no half-built tree is returned. Precedence comes from the call
// chain ParseOr, ParseAnd, ParseNot, ParsePrimary: "a = 1 or b = 2 and c = 3" gives Or(a, And(b,
// c)).
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  std::shared_ptr<const FilterNode> Parse() {
    SkipBlanks();
    // Blank text is a valid filter without conditions and gives nullptr, so a caller must test the
    // result before dereferencing it.
    if (pos_ >= text_.size()) return nullptr;
    auto node = ParseOr();
    SkipBlanks();
    // ParseOr stops at the first word it cannot continue with. Without this check "a = 1 b = 2"
    // would pass as "a = 1".
    if (pos_ < text_.size()) Fail("texto inesperado");
    return node;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { FailAt(pos_, what); }
  [[noreturn]] void FailAt(size_t at, const std::string& what) const {
    // A long filter is quoted by its start only.
    std::string trecho = text_;
    if (trecho.size() > 80) {
      // The cut is in bytes, so it steps back over UTF-8 continuation bytes to avoid splitting a
      // character. If a two-byte character occupies bytes 79 and 80, n drops to 79 and the whole
      // character is left out.
      size_t n = 80;
      while (n > 0 && (static_cast<unsigned char>(trecho[n]) & 0xC0) == 0x80) --n;
      trecho = trecho.substr(0, n) + "…";
    }
    // Offsets are zero-based inside the parser; the message counts from 1, in bytes.
    throw Exception("Erro no filtro '" + trecho + "' na posição " + std::to_string(at + 1) + ": " +
                    what);
  }

  // Parentheses and "not" nest by recursion: a bound keeps the stack safe.
  static constexpr int kProfundidadeMaxima = 100;
  // Counts one nesting level for as long as it lives, so leaving the scope by return or exception
  // gives the level back. "not" and "(" share the count: "not (a = 1)" uses two levels. The 100th
  // level is accepted and the 101st raises.
  struct Nivel {
    Parser& p;
    explicit Nivel(Parser& x) : p(x) {
      if (++p.profundidade_ > kProfundidadeMaxima)
        p.Fail("condições aninhadas em mais de " + std::to_string(kProfundidadeMaxima) + " níveis");
    }
    ~Nivel() { --p.profundidade_; }
  };
  int profundidade_ = 0;

  // Control characters such as tab and newline count as blanks too. The unsigned cast keeps bytes
  // above 127 from comparing as negative and being skipped.
  void SkipBlanks() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= 32) ++pos_;
  }

  // The cast matters because isalpha is undefined for negative char values other than EOF.
  static bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }

  // The word at the cursor (letters, digits, "_"), without consuming it.
  std::string PeekWord() const {
    if (pos_ >= text_.size() || !IsIdentStart(text_[pos_])) return {};
    size_t e = pos_;
    while (e < text_.size() && IsIdentChar(text_[e])) ++e;
    return text_.substr(pos_, e - pos_);
  }

  // Compares the whole word, so "or" does not match the start of "order". On a mismatch only
  // blanks are consumed, and the caller can try another reading at the same place.
  bool AcceptKeyword(const char* kw) {
    SkipBlanks();
    const std::string w = PeekWord();
    if (!w.empty() && SameText(w, kw)) {
      pos_ += w.size();
      return true;
    }
    return false;
  }

  static bool IsKeyword(const std::string& w) {
    for (const char* kw : {"and", "or", "not", "is", "null", "true", "false"}) {
      if (SameText(w, kw)) return true;
    }
    return false;
  }

  // Starts an And or Or node with its first operand; the caller appends the others.
  static std::shared_ptr<FilterNode> Join(FilterOp op, std::shared_ptr<const FilterNode> first) {
    auto n = std::make_shared<FilterNode>();
    n->op = op;
    n->children.push_back(std::move(first));
    return n;
  }

  std::shared_ptr<const FilterNode> ParseOr() {
    auto left = ParseAnd();
    std::shared_ptr<FilterNode> join;
    while (AcceptKeyword("or")) {
      // The node is created only when a first "or" appears, so a single operand is returned
      // unwrapped. A chain stays flat: "a = 1 or b = 2 or c = 3" is one Or with three children.
      if (!join) join = Join(FilterOp::Or, left);
      join->children.push_back(ParseAnd());
    }
    if (join) return join;
    return left;
  }

  std::shared_ptr<const FilterNode> ParseAnd() {
    auto left = ParseNot();
    std::shared_ptr<FilterNode> join;
    while (AcceptKeyword("and")) {
      if (!join) join = Join(FilterOp::And, left);
      join->children.push_back(ParseNot());
    }
    if (join) return join;
    return left;
  }

  std::shared_ptr<const FilterNode> ParseNot() {
    // Binds tighter than "and": "not a = 1 and b = 2" gives And(Not(a = 1), b = 2). The recursion
    // accepts repeated "not".
    if (AcceptKeyword("not")) {
      Nivel nivel(*this);
      auto n = std::make_shared<FilterNode>();
      n->op = FilterOp::Not;
      n->children.push_back(ParseNot());
      return n;
    }
    return ParsePrimary();
  }

  std::shared_ptr<const FilterNode> ParsePrimary() {
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("esperada uma condição");
    if (text_[pos_] == '(') {
      Nivel nivel(*this);
      ++pos_;
      // Parentheses only steer the parse and leave no node of their own. "(a = 1 and b = 2) and c
      // = 3" therefore nests one And in another, which Flatten takes apart later.
      auto inner = ParseOr();
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ')') Fail("esperado ')'");
      ++pos_;
      return inner;
    }
    return ParseComparison();
  }

  std::string ParseFieldName() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '[') {
      const size_t start = pos_;
      // The name ends at the first ']' and has no escape. Brackets admit names that a bare word
      // cannot express, such as ones with inner blanks or a keyword like "[Or]".
      const size_t close = text_.find(']', pos_ + 1);
      if (close == std::string::npos) FailAt(start, "nome de campo sem ']'");
      std::string name = Trim(text_.substr(pos_ + 1, close - pos_ - 1));
      if (name.empty()) FailAt(start, "esperado nome de campo");
      pos_ = close + 1;
      return name;
    }
    const std::string w = PeekWord();
    // A bare keyword is refused as a field name, so "a = 1 and or b = 2" fails at "or".
    if (w.empty() || IsKeyword(w)) Fail("esperado nome de campo");
    pos_ += w.size();
    return w;
  }

  bool ParseOperator(CompareOp& op) {
    SkipBlanks();
    auto at = [&](const char* s) {
      // compare clips the length at the end of the text, so testing a two-character operator on
      // the last character reads nothing beyond it.
      return text_.compare(pos_, std::char_traits<char>::length(s), s) == 0;
    };
    // Two-character operators must come before their one-character prefixes. Otherwise "<=" would
    // match "<" and the literal would start at "=".
    struct {
      const char* text;
      CompareOp op;
    } const ops[] = {{"<>", CompareOp::Ne}, {"<=", CompareOp::Le}, {">=", CompareOp::Ge},
                     {"!=", CompareOp::Ne}, {"=", CompareOp::Eq},  {"<", CompareOp::Lt},
                     {">", CompareOp::Gt}};
    for (const auto& o : ops) {
      if (at(o.text)) {
        pos_ += std::char_traits<char>::length(o.text);
        op = o.op;
        return true;
      }
    }
    return false;
  }

  // A literal; sets isNull for the keyword null.
  Variant ParseLiteral(bool& isNull) {
    SkipBlanks();
    isNull = false;
    if (pos_ >= text_.size()) Fail("esperado um valor");
    const char c = text_[pos_];
    if (c == '\'') {
      // The opening quote is remembered so that an unterminated text is reported where it began,
      // not at the end of the filter.
      const size_t start = pos_;
      std::string out;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) FailAt(start, "texto entre aspas não terminado");
        if (text_[pos_] == '\'') {
          // A doubled quote stands for one quote inside the text: 'd''agua' gives d'agua, while ''
          // alone gives an empty string.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            out += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        out += text_[pos_++];
      }
      return Variant(std::move(out));
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      return ParseNumber();
    }
    const std::string w = PeekWord();
    if (SameText(w, "null")) {
      pos_ += w.size();
      isNull = true;
      return Variant();
    }
    if (SameText(w, "true") || SameText(w, "false")) {
      pos_ += w.size();
      return Variant(SameText(w, "true"));
    }
    Fail("esperado um valor");
  }

  // Finds the extent of the number by hand, then converts exactly that slice. Digits may be
  // missing on one side of the point, as in ".5" or "5.", and either form is a float.
  Variant ParseNumber() {
    const size_t start = pos_;
    size_t e = pos_;
    if (text_[e] == '-' || text_[e] == '+') ++e;
    const size_t digitsStart = e;
    while (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) ++e;
    bool isFloat = false;
    size_t intDigits = e - digitsStart;
    size_t fracDigits = 0;
    if (e < text_.size() && text_[e] == '.') {
      isFloat = true;
      ++e;
      const size_t f = e;
      while (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) ++e;
      fracDigits = e - f;
    }
    // Rejects a sign or point without digits, such as "-" or "+.".
    if (intDigits + fracDigits == 0) FailAt(start, "número inválido");
    if (e < text_.size() && (text_[e] == 'e' || text_[e] == 'E')) {
      size_t x = e + 1;
      if (x < text_.size() && (text_[x] == '-' || text_[x] == '+')) ++x;
      const size_t xd = x;
      while (x < text_.size() && std::isdigit(static_cast<unsigned char>(text_[x]))) ++x;
      if (x == xd) FailAt(start, "número inválido");
      isFloat = true;
      e = x;
    }
    // A number must end at a clear boundary, so "12abc" and "1.2.3" fail as a whole instead of
    // leaving a tail. This also means "1or" needs a blank before "or".
    if (e < text_.size() && (IsIdentChar(text_[e]) || text_[e] == '.')) {
      FailAt(start, "número inválido");
    }
    std::string num = text_.substr(start, e - start);
    pos_ = e;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    const char* first = num.data() + (num[0] == '+' ? 1 : 0);
    const char* last = num.data() + num.size();
    if (!isFloat) {
      std::int64_t i = 0;
      auto r = std::from_chars(first, last, i);
      // An integer that does not fit 64 bits falls through to the double conversion:
      // 9223372036854775808 becomes a float.
      if (r.ec == std::errc() && r.ptr == last) return Variant(static_cast<long long>(i));
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // Values outside the range of double, such as 1e999, are errors rather than infinity.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) FailAt(start, "número inválido");
    return Variant(d);
  }

  std::shared_ptr<const FilterNode> ParseComparison() {
    const std::string field = ParseFieldName();
    auto n = std::make_shared<FilterNode>();
    n->field = field;
    if (AcceptKeyword("is")) {
      const bool negated = AcceptKeyword("not");
      if (!AcceptKeyword("null")) Fail("esperado 'null'");
      n->op = negated ? FilterOp::IsNotNull : FilterOp::IsNull;
      return n;
    }
    // AcceptKeyword has already skipped the blanks, so this is the position of the operator
    // itself.
    const size_t opAt = pos_;
    CompareOp op{};
    if (!ParseOperator(op)) Fail("esperado operador de comparação");
    bool isNull = false;
    Variant lit = ParseLiteral(isNull);
    // Only the unquoted keyword sets isNull; 'null' in quotes is compared as ordinary text.
    if (isNull) {
      if (op == CompareOp::Eq) {
        n->op = FilterOp::IsNull;
      } else if (op == CompareOp::Ne) {
        n->op = FilterOp::IsNotNull;
      } else {
        FailAt(opAt, "null só pode ser comparado com '=' ou '<>'");
      }
      return n;
    }
    n->op = FilterOp::Compare;
    n->cmp = op;
    n->literal = std::move(lit);
    return n;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

// Walks depth first, so names come out in the order of the filter text. Names differing only in
// case count as one, and the first spelling is kept. And, Or and Not nodes have an empty field and
// contribute only their children.
void CollectFields(const FilterNode& node, std::vector<std::string>& out) {
  if (!node.field.empty()) {
    bool seen = false;
    for (const auto& f : out) seen = seen || SameText(f, node.field);
    if (!seen) out.push_back(node.field);
  }
  for (const auto& c : node.children) CollectFields(*c, out);
}

}  // namespace

// The parser refers to the text without copying it, which holds because it lives only within this
// expression. The nodes own their strings.
std::shared_ptr<const FilterNode> ParseFilter(const std::string& text) {
  return Parser(text).Parse();
}

std::vector<std::string> FilterFields(const FilterNode& node) {
  std::vector<std::string> out;
  CollectFields(node, out);
  return out;
}

namespace filter_detail {

// Dates are read as Float because a TDateTime is handled as a number; CompileLiteral stores date
// literals in the same form.
ValKind ReadKind(TFieldType t) {
  switch (t) {
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      return ValKind::Int;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
      return ValKind::Float;
    case TFieldType::ftBoolean:
      return ValKind::Bool;
    case TFieldType::ftString:
      break;
  }
  return ValKind::Str;
}

namespace {

// Never returns, which is what lets the cases of CompileLiteral end in this call without falling
// into the next case.
[[noreturn]] void BadLiteral(const FilterNode& n, const TFieldDef& def) {
  std::string valor = n.literal.AsString();
  if (valor.size() > 80) {
    size_t k = 80;
    while (k > 0 && (static_cast<unsigned char>(valor[k]) & 0xC0) == 0x80) --k;
    valor = valor.substr(0, k) + "…";
  }
  throw Exception("Valor '" + valor + "' inválido no filtro para o campo '" + def.Name + "' (" +
                  FieldTypeName(def.DataType) + ")");
}

// Text of a number as the filter wrote it: "." as decimal point, shortest round trip.
std::string NumberText(const Variant& v) {
  if (v.IsInteger()) return IntToStr(v.AsInt64());
  char buf[64];
  // Gives the shortest text that reads back as the same double, independent of locale: 10.50
  // becomes "10.5".
  auto r = std::to_chars(buf, buf + sizeof buf, v.AsFloat());
  return std::string(buf, r.ptr);
}

// A numeric text in a filter: "." as decimal point, or the settings' separator.
bool ParseNumericText(const std::string& s, double& out) {
  const std::string t = Trim(s);
  if (t.empty()) return false;
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);
  auto r = std::from_chars(first, t.data() + t.size(), out);
  // The whole text must be consumed. "1,5" stops at the comma and goes on to the settings'
  // separator, while "1.500" is already taken here as 1.5, whatever the settings say.
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return true;
  return TryStrToFloat(t, out);
}

// Converts the literal once, so an unusable value raises at compile time and not row by row.
// c.read says how the field is read and c.cmpKind how the two sides are compared; the latter also
// tells which of c.s, c.i and c.d holds the literal.
void CompileLiteral(CNode& c, const FilterNode& n, const TFieldDef& def) {
  const Variant& lit = n.literal;
  c.read = ReadKind(def.DataType);
  switch (c.read) {
    case ValKind::Str:
      c.cmpKind = ValKind::Str;
      if (lit.IsString()) {
        c.s = std::get<std::string>(lit.storage());
      } else if (lit.IsNumeric()) {
        // An unquoted number against a string field is compared by its normalized text: 007 was
        // parsed as the integer 7, so it becomes "7". Leading zeros need quotes.
        c.s = NumberText(lit);
      } else {
        c.s = lit.AsString();
      }
      return;
    case ValKind::Int:
      if (lit.IsInteger()) {
        c.cmpKind = ValKind::Int;
        c.i = lit.AsInt64();
        return;
      }
      // The comparison moves to Float so the fraction survives: "qtd > 2.5" is not rounded to a
      // whole number.
      if (lit.IsFloat()) {
        c.cmpKind = ValKind::Float;
        c.d = lit.AsFloat();
        return;
      }
      if (lit.IsString()) {
        const std::string& s = std::get<std::string>(lit.storage());
        int iv = 0;
        // Quoted numbers work as unquoted ones do: '12' compares as Int, and '2.5', refused here,
        // compares as Float below.
        if (TryStrToInt(Trim(s), iv)) {
          c.cmpKind = ValKind::Int;
          c.i = iv;
          return;
        }
        double d = 0;
        if (ParseNumericText(s, d)) {
          c.cmpKind = ValKind::Float;
          c.d = d;
          return;
        }
      }
      if (lit.IsBool()) {
        c.cmpKind = ValKind::Int;
        c.i = lit.AsBoolean() ? 1 : 0;
        return;
      }
      BadLiteral(n, def);
    case ValKind::Float:
      c.cmpKind = ValKind::Float;
      if (lit.IsNumeric()) {
        c.d = lit.AsFloat();
        return;
      }
      if (lit.IsString()) {
        const std::string& s = std::get<std::string>(lit.storage());
        if (def.DataType == TFieldType::ftDate) {
          TDateTime dt = 0;
          if (TryISOToDate(Trim(s), dt)) {
            c.d = dt;
            return;
          }
          // A marker far outside any real date, so that a failed conversion can be told from every
          // valid result, including 0.
          const TDateTime bad = -1e300;
          dt = StrToDateDef(s, bad);
          if (dt != bad) {
            c.d = dt;
            return;
          }
        }
        // Reached by date fields too, when neither date form matched: the text is then taken as
        // the date's numeric value.
        if (ParseNumericText(s, c.d)) return;
      }
      BadLiteral(n, def);
    case ValKind::Bool:
      c.cmpKind = ValKind::Bool;
      if (lit.IsBool() || lit.IsNumeric()) {
        c.i = lit.AsBoolean() ? 1 : 0;
        return;
      }
      if (lit.IsString()) {
        const std::string& s = std::get<std::string>(lit.storage());
        if (SameText(s, "true")) {
          c.i = 1;
          return;
        }
        if (SameText(s, "false")) {
          c.i = 0;
          return;
        }
      }
      BadLiteral(n, def);
  }
}

// Appends the node after its children and returns its index in cf.nodes, so kids always hold lower
// indexes than their parent. "a = 1 or b = 2" compiled first gives a = 0, b = 1, Or = 2. The node
// is built in a local because the recursive calls grow cf.nodes and could move its elements.
int CompileNode(CompiledFilter& cf, const FilterNode& n, const std::vector<TFieldDef>& defs) {
  CNode c;
  c.op = n.op;
  if (n.op == FilterOp::Compare || n.op == FilterOp::IsNull || n.op == FilterOp::IsNotNull) {
    int idx = -1;
    for (size_t i = 0; i < defs.size(); ++i) {
      if (SameText(defs[i].Name, n.field)) {
        idx = static_cast<int>(i);
        break;
      }
    }
    if (idx < 0) throw Exception("Field '" + n.field + "' not found");
    c.field = idx;
    c.fieldType = defs[static_cast<size_t>(idx)].DataType;
    // Needed for IS NULL and IS NOT NULL, which do not pass through CompileLiteral.
    c.read = ReadKind(c.fieldType);
    if (n.op == FilterOp::Compare) {
      c.cmp = n.cmp;
      CompileLiteral(c, n, defs[static_cast<size_t>(idx)]);
    }
  } else {
    for (const auto& k : n.children) c.kids.push_back(CompileNode(cf, *k, defs));
  }
  cf.nodes.push_back(std::move(c));
  return static_cast<int>(cf.nodes.size() - 1);
}

// Splits And nodes reachable from the root through And alone into separate conjuncts; an And below
// Or or Not is compiled as an ordinary node. "a = 1 and (b = 2 or c = 3)" yields nodes a, b, c, Or
// and conjuncts 0 and 3.
void Flatten(CompiledFilter& cf, const FilterNode& n, const std::vector<TFieldDef>& defs) {
  if (n.op == FilterOp::And) {
    for (const auto& k : n.children) Flatten(cf, *k, defs);
    return;
  }
  cf.conjuncts.push_back(CompileNode(cf, n, defs));
}

}  // namespace

// Fields are resolved to positions in defs, so the result fits only a layout with the same field
// order and types.
CompiledFilter CompileFilter(const FilterNode& root, const std::vector<TFieldDef>& defs) {
  CompiledFilter cf;
  Flatten(cf, root, defs);
  return cf;
}

}  // namespace filter_detail

}  // namespace zfis
