#pragma once
// Marks the process-wide formats with settings of the test's own (the C
// numeric rules under the name "C.UTF-8", one more number option of the C
// locale: neither changes how a number reads or prints here), so that a test
// can tell whether some code set the formats again while the server ran.
// The formats found at the start are put back at the end.
#include <QByteArray>
#include <QLocale>

#include <clocale>

namespace vkp::test {

class ProcessFormatsMark {
public:
    ProcessFormatsMark() : fSavedLocale(QLocale()), fSavedNumeric(std::setlocale(LC_NUMERIC, nullptr))
    {
        QLocale c = QLocale::c();
        c.setNumberOptions(kOptions);
        QLocale::setDefault(c);
        fNumeric = std::setlocale(LC_NUMERIC, "C.UTF-8") != nullptr;
    }
    ~ProcessFormatsMark()
    {
        QLocale::setDefault(fSavedLocale);
        std::setlocale(LC_NUMERIC, fSavedNumeric.constData());
    }
    ProcessFormatsMark(const ProcessFormatsMark &) = delete;
    ProcessFormatsMark &operator=(const ProcessFormatsMark &) = delete;

    // Whether nothing set the formats since the mark was made.
    bool Intact() const
    {
        return QLocale().numberOptions() == kOptions &&
               (!fNumeric || QByteArray(std::setlocale(LC_NUMERIC, nullptr)) == "C.UTF-8");
    }

private:
    static constexpr QLocale::NumberOptions kOptions{QLocale::OmitGroupSeparator | QLocale::OmitLeadingZeroInExponent};
    QLocale fSavedLocale;
    QByteArray fSavedNumeric;
    bool fNumeric = false;
};

} // namespace vkp::test
