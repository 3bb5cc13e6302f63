#pragma once

#include "platform/sensors/HwmonChipName.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The user's lm-sensors configuration, read from the same files and applied
// the way libsensors applies it for `sensors` (sensors.conf(5)): chip
// statements select the chips the statements after them are for, by name,
// bus and address with wildcards ("nct6775-*", "*-isa-0290", "lm75-i2c-1-*");
// "label" names a feature, "ignore" hides it, "compute" turns its raw value
// into the real one (`@` the raw value, + - * / ( ), ^ for exp, ` for ln, and
// the current readings of the chip's other inputs by name, "in0_input").
// Where several statements of a kind apply, the last one read wins. "set"
// statements are read and, as `sensors` without -s does, not applied: nothing
// is written to the chips. "bus" statements bind an I2C bus number of their
// file to the adapter of that name.
namespace sensors {

class LmSensorsConfig {
public:
    // An expression of a compute statement.
    class Expression {
    public:
        virtual ~Expression() = default;
        // `raw` is @; `input` gives another input's current reading by its
        // name, nullopt when there is none; *error says why a value is none.
        virtual std::optional<double> evaluate(double raw,
                                               const std::function<std::optional<double>(const QString&)>& input,
                                               QString* error) const = 0;
    };

    // What the configuration says about one chip's features ("temp1", "in0").
    struct ChipRules {
        std::map<QString, QString> labels;
        std::set<QString> ignored;
        std::map<QString, std::shared_ptr<const Expression>> computes;
    };

    // The files as `sensors` reads them: the first of `mainFiles` that
    // exists, then every file of `dropInFolder` in alphabetical order (those
    // whose name starts with a dot left out). I2C adapters' names come from
    // <sysfsRoot>/class/i2c-adapter. A file that cannot be read or parsed is
    // left out as a whole, and problems() says which and why.
    static LmSensorsConfig load(const QStringList& mainFiles, const QString& dropInFolder, const QString& sysfsRoot);

    // One file's text; false (and a problem) when it does not parse, and
    // then nothing of it applies.
    bool addFile(const QByteArray& text, const QString& fileName, const QString& sysfsRoot);

    ChipRules rulesFor(const HwmonChipName& chip) const;
    const QStringList& problems() const { return problems_; }

    // A pattern of a chip statement, as lm-sensors parses it.
    struct ChipPattern {
        std::optional<QString> prefix;  // nullopt: any
        std::optional<HwmonChipName::Bus> bus;
        std::optional<int> busNumber;
        std::optional<int> address;
        bool never = false;  // an I2C bus bound to an adapter that is not there
        bool matches(const HwmonChipName& chip) const;
    };
    static std::optional<ChipPattern> parsePattern(const QString& text);

private:
    struct Statement {
        enum Kind { Label, Ignore, Compute } kind;
        QString feature;
        QString label;
        std::shared_ptr<const Expression> compute;
    };
    struct Block {
        std::vector<ChipPattern> patterns;
        std::vector<Statement> statements;
    };

    std::vector<Block> blocks_;
    QStringList problems_;
};

}
