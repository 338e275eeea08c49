// The script lexer and the two parsers (Pascal-like when the first input byte
// is even, Basic-like otherwise): any text compiles or gives an error; the
// script is never run.
#include "fuzzcore.h"
#include "scripting/engine.h"

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    script::Engine e;
    e.addUnit(QString::fromUtf8(fuzz::bytes(data + 1, size - 1)),
              (data[0] & 1) ? script::Language::Basic : script::Language::Pascal);
    (void)e.compile();
    return 0;
}
