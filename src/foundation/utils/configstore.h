#pragma once
// The settings store behind the "registry reads" of the toolbox and of the
// configuration: named values under one open key. The service keeps its real
// store elsewhere (on QSettings); TMemoryConfigStore serves tests and defaults.
//
// Value names are compared without regard to letter case, as registry value
// names are. Booleans are held as integers, not 0 meaning true.
#include <QHash>
#include <QString>
#include <QVariant>

namespace vkp {

class IConfigStore {
public:
    virtual ~IConfigStore() = default;

    virtual bool ValueExists(const QString &Name) const = 0;
    // Def when the value is missing or not a whole number.
    virtual int ReadInteger(const QString &Name, int Def) const = 0;
    // Def when the value is missing.
    virtual QString ReadString(const QString &Name, const QString &Def) const = 0;
    virtual void WriteInteger(const QString &Name, int Value) = 0;
    virtual void WriteString(const QString &Name, const QString &Value) = 0;
    virtual void DeleteValue(const QString &Name) = 0;

    bool ReadBool(const QString &Name, bool Def) const
    {
        return ValueExists(Name) ? ReadInteger(Name, Def ? 1 : 0) != 0 : Def;
    }
    void WriteBool(const QString &Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }
};

class TMemoryConfigStore final : public IConfigStore {
public:
    bool ValueExists(const QString &Name) const override { return fValues.contains(Name.toLower()); }
    int ReadInteger(const QString &Name, int Def) const override
    {
        const auto it = fValues.constFind(Name.toLower());
        if (it == fValues.constEnd())
            return Def;
        bool ok = false;
        const int v = it->trimmed().toInt(&ok);
        return ok ? v : Def;
    }
    QString ReadString(const QString &Name, const QString &Def) const override
    {
        return fValues.value(Name.toLower(), Def);
    }
    void WriteInteger(const QString &Name, int Value) override { fValues.insert(Name.toLower(), QString::number(Value)); }
    void WriteString(const QString &Name, const QString &Value) override { fValues.insert(Name.toLower(), Value); }
    void DeleteValue(const QString &Name) override { fValues.remove(Name.toLower()); }

    // Convenience for tests and tools: any value is held as its text.
    void setValue(const QString &Name, const QVariant &Value) { WriteString(Name, Value.toString()); }
    // The held text, or an invalid QVariant when the value does not exist.
    QVariant value(const QString &Name) const
    {
        return ValueExists(Name) ? QVariant(ReadString(Name, QString())) : QVariant();
    }
    int count() const { return static_cast<int>(fValues.size()); }

private:
    QHash<QString, QString> fValues;
};

} // namespace vkp
