// Internal: the standard library, split by area.
#pragma once

#include "scripting/nodes.h"
#include "scripting/datetime.h"

namespace vkp::script {

void registerSystemLibrary(Engine& e);
void registerDateLibrary(Engine& e);
void registerClassLibrary(Engine& e);
void registerBasicLibrary(Engine& e);
void registerFileSearchLibrary(Engine& e);  // lib_files.cpp

// Formatting shared by Format, FormatFloat, Write(x:w:d) and FloatToStrF.
// digits: significant digits taken before rounding half away from zero
// (15 for Write, 17 for Format and FormatFloat, which see 2.675 as 2.67499...).
QString formatFixed(double v, int decimals, bool thousands = false, int digits = 15);
QString formatScientific(double v, int precision, int minExpDigits = 3);
QString delphiFormat(Engine& e, const QString& fmt, const Value& args);
QString formatFloatPattern(const QString& pattern, double v);
FormatSettings formatSettings(const Engine& e);

void textFileWrite(Engine& e, Object* file, const QString& text);

inline QString S(const Value& v) { return v.toString(); }

}  // namespace vkp::script
