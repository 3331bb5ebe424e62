#pragma once
// The platform routines the report relies on, with the platform's own rules
// (number and date texts, text helpers). Format settings default to pt-BR.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/rtl/exception.h"
#include "host/rtl/variant.h"

namespace zfis {

struct TFormatSettings {
  char ThousandSeparator = '.';
  char DecimalSeparator = ',';
  char DateSeparator = '/';
  std::string ShortDateFormat = "dd/mm/yyyy";
};

// The process-wide settings (pt-BR unless changed).
ZFIS_EXPORT TFormatSettings& FormatSettings();

// The clock that StrToDateDef's century window and "today" read; tests replace it.
ZFIS_EXPORT void SetClock(std::function<TDateTime()> now);  // empty function: system clock
ZFIS_EXPORT TDateTime Now();
ZFIS_EXPORT TDateTime Date();  // Now() without the time fraction

// Dates: days since 30/12/1899.
ZFIS_EXPORT TDateTime EncodeDate(int year, int month, int day);  // raises on an impossible date
ZFIS_EXPORT bool TryEncodeDate(int year, int month, int day, TDateTime& out);
ZFIS_EXPORT void DecodeDate(TDateTime d, int& year, int& month, int& day);
ZFIS_EXPORT std::string DateToStr(TDateTime d);
ZFIS_EXPORT std::string DateToStr(TDateTime d, const TFormatSettings& fs);
ZFIS_EXPORT TDateTime StrToDateDef(const std::string& s, TDateTime def);
ZFIS_EXPORT TDateTime StrToDate(const std::string& s);  // raises on bad text
ZFIS_EXPORT std::string DateToISO(TDateTime d);         // "YYYY-MM-DD"
ZFIS_EXPORT bool TryISOToDate(const std::string& s, TDateTime& out);

// Numbers.
ZFIS_EXPORT std::string FormatFloat(const std::string& format, double value);
ZFIS_EXPORT std::string FormatFloat(const std::string& format, double value,
                                    const TFormatSettings& fs);
ZFIS_EXPORT std::string FloatToStr(double value);  // general form, 15 significant digits
ZFIS_EXPORT bool TryStrToFloat(const std::string& s, double& out);  // decimal separator of settings
ZFIS_EXPORT double StrToFloatDef(const std::string& s, double def);
ZFIS_EXPORT std::string IntToStr(std::int64_t v);
ZFIS_EXPORT int StrToIntDef(const std::string& s, int def);
ZFIS_EXPORT bool TryStrToInt(const std::string& s, int& out);
ZFIS_EXPORT std::string IntToHex(std::int64_t value, int digits);

// The cores this process may take: the machine's, or fewer when ZFIS_NUCLEOS says so (zfis
// lote sets it for the prints it runs side by side, so that they share the cores rather
// than each taking them all).
ZFIS_EXPORT unsigned NucleosDoProcesso();

// Text.
ZFIS_EXPORT std::string Trim(const std::string& s);
ZFIS_EXPORT std::string UpperCase(const std::string& s);  // ASCII letters only
ZFIS_EXPORT std::string LowerCase(const std::string& s);
ZFIS_EXPORT bool SameText(std::string_view a, std::string_view b);  // ASCII case folding
ZFIS_EXPORT int CompareText(std::string_view a, std::string_view b);
ZFIS_EXPORT bool ContainsText(std::string_view text, std::string_view sub);  // "" is not contained
ZFIS_EXPORT std::string StringReplaceAll(const std::string& s, const std::string& from,
                                         const std::string& to);

// A plain string list (unsorted, duplicates allowed), as the platform's TStringList.
class ZFIS_EXPORT TStringList {
 public:
  int Add(const std::string& s);
  int IndexOf(const std::string& s) const;  // case-insensitive, as the platform; -1 when absent
  void Clear();
  void Delete(int index);
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  std::string Text() const;  // items joined with line ends

 private:
  std::vector<std::string> items_;
};

// Splits "A;B; C;" into trimmed, non-empty names.
ZFIS_EXPORT std::vector<std::string> SplitFieldList(const std::string& list);
// Splits a parameter's list of values, "1,3" or "1;3", into trimmed, non-empty items.
ZFIS_EXPORT std::vector<std::string> SplitValueList(const std::string& list);

}  // namespace zfis

namespace zfis {
// The platform's root class: the sender of events and what a class test looks at.
class ZFIS_EXPORT TObject {
 public:
  virtual ~TObject();
};
}  // namespace zfis
