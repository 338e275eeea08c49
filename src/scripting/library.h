// Internal: the standard library, split by area.
#pragma once

#include "scripting/nodes.h"
#include "scripting/datetime.h"

namespace vkp::script {

void registerSystemLibrary(Engine& e);
void registerDateLibrary(Engine& e);
void registerClassLibrary(Engine& e);
void registerBasicLibrary(Engine& e);

// Formatting shared by Format, FormatFloat, Write(x:w:d) and FloatToStrF.
QString formatFixed(double v, int decimals, bool thousands = false);
QString formatScientific(double v, int precision, int minExpDigits = 3);
QString delphiFormat(Engine& e, const QString& fmt, const Value& args);
QString formatFloatPattern(const QString& pattern, double v);
FormatSettings formatSettings(const Engine& e);

void textFileWrite(Engine& e, Object* file, const QString& text);

inline QString S(const Value& v) { return v.toString(); }

}  // namespace vkp::script
