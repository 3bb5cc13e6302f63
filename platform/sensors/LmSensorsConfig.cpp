/*
 * Reads lm-sensors configuration text into blocks of statements and works out which labels,
 * ignores and computes apply to a given chip. load() gathers the files and hands each to
 * addFile(), which joins continued lines, cuts them into tokens and parses compute expressions
 * into trees. A file counts as a whole or not at all: a ParseError anywhere in it leaves one entry
 * in problems_ and none of its blocks. Blocks keep the order of the files, and rulesFor() relies
 * on this to let later statements override earlier ones. The expression trees are constant once
 * made and are evaluated later, with the raw value and a lookup for other inputs.
 */
#include "platform/sensors/LmSensorsConfig.h"

#include "platform/sensors/SourceFiles.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace sensors {

namespace {

// A configuration file is text of a few kilobytes; more than this is no configuration.
constexpr qsizetype ConfigBound = qsizetype(1024) * 1024;

// `number` counts only for the kind Number. Text in quotes is a Name even if it looks like a
// number, and `quoted` keeps it from being taken for a keyword.
struct Token {
    enum Kind { Name, Number, Symbol } kind;
    QString text;
    double number = 0;
    bool quoted = false;
};

// Thrown by the tokenizer and the parsers and caught in addFile(), which adds the file and the
// line; the text therefore names neither.
class ParseError {
public:
    explicit ParseError(QString why) : why_(std::move(why)) { }
    const QString& why() const { return why_; }

private:
    QString why_;
};

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The tokens of one logical line (its continuations joined), without its comment.
std::vector<Token> tokensOf(const QString& line)
{
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const QChar c = line[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('#')) {
            // A # between quotes never gets here, because the branch for quotes consumes the text
            // up to the closing one.
            break;
        } else if (c == QLatin1Char('"')) {
            QString text;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = line[i];
                if (d == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                // An escape needs a character after the backslash. A backslash at the very end is
                // taken as it is, and the quote is then reported as not ended.
                if (d == QLatin1Char('\\') && i + 1 < n) {
                    const QChar e = line[i + 1];
                    switch (e.unicode()) {
                    case 'n':
                        text += QLatin1Char('\n');
                        break;
                    case 't':
                        text += QLatin1Char('\t');
                        break;
                    case 'a':
                        text += QLatin1Char('\a');
                        break;
                    case 'b':
                        text += QLatin1Char('\b');
                        break;
                    case 'f':
                        text += QLatin1Char('\f');
                        break;
                    case 'r':
                        text += QLatin1Char('\r');
                        break;
                    case 'v':
                        text += QLatin1Char('\v');
                        break;
                    default:
                        text += e;  // \\, \" and the like stand for themselves
                    }
                    // The escape used up two characters, and `continue` passes over the lines that
                    // would add the backslash itself.
                    i += 2;
                    continue;
                }
                text += d;
                ++i;
            }
            if (!closed)
                throw ParseError(QStringLiteral("a quoted name that does not end"));
            tokens.push_back({Token::Name, text, 0, true});
        } else if (isWordCharacter(c) || c == QLatin1Char('.')) {
            // Dots are gathered along with letters and digits, so that "10.4" is one word and a
            // name with a dot is refused whole instead of being split.
            qsizetype j = i;
            while (j < n && (isWordCharacter(line[j]) || line[j] == QLatin1Char('.')))
                ++j;
            const QString word = line.mid(i, j - i);
            i = j;
            // A number: "10", "10.4", ".4" (not "10." or "1e4").
            static const QRegularExpression number(QStringLiteral("^[0-9]*\\.?[0-9]+$"));
            // "3" and ".4" become numbers, "temp1" and "12V" names, and "10." is refused. "1e4"
            // has no dot and so becomes a name.
            if (number.match(word).hasMatch()) {
                tokens.push_back({Token::Number, word, word.toDouble(), false});
            } else if (word.contains(QLatin1Char('.'))) {
                throw ParseError(QStringLiteral("\"%1\" is neither a name nor a number").arg(word));
            } else {
                tokens.push_back({Token::Name, word, 0, false});
            }
        } else if (QStringLiteral(",+-*/()^`@").contains(c)) {
            // Each sign is a token of its own and is no part of a name, so a label such as +12V
            // has to be written in quotes.
            tokens.push_back({Token::Symbol, QString(c), 0, false});
            ++i;
        } else {
            throw ParseError(QStringLiteral("\"%1\" is not understood here").arg(c));
        }
    }
    return tokens;
}

// The logical lines of a file: a line that ends in a backslash goes on in the next.
std::vector<std::pair<int, QString>> logicalLines(const QString& text)
{
    // Each line goes with the number of its first physical line, counted from 1, for use in
    // messages.
    std::vector<std::pair<int, QString>> lines;
    const QStringList physical = text.split(QLatin1Char('\n'));
    QString pending;
    int startLine = 0;
    for (qsizetype i = 0; i < physical.size(); ++i) {
        QString line = physical[i];
        // The carriage return goes first; otherwise a backslash in a file with CRLF line ends
        // would not be the last character.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (pending.isEmpty())
            startLine = int(i) + 1;
        // A comment's backslash continues nothing.
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        const bool continues = line.endsWith(QLatin1Char('\\')) && hash < 0;
        if (continues) {
            // The space keeps the words on both sides of the break apart. It also means that
            // `pending` is never empty while a line goes on, which the test for the start line
            // depends on.
            pending += line.left(line.size() - 1) + QLatin1Char(' ');
            continue;
        }
        lines.emplace_back(startLine, pending + line);
        pending.clear();
    }
    // The text ended with a continued line; what was gathered still counts as a line.
    if (!pending.isEmpty())
        lines.emplace_back(startLine, pending);
    return lines;
}

using Input = std::function<std::optional<double>(const QString&)>;
using Expression = LmSensorsConfig::Expression;

class Constant : public Expression {
public:
    explicit Constant(double value) : value_(value) { }
    std::optional<double> evaluate(double, const Input&, QString*) const override { return value_; }

private:
    double value_;
};

// The sign @: the raw value of the very input being computed.
class Raw : public Expression {
public:
    std::optional<double> evaluate(double raw, const Input&, QString*) const override { return raw; }
};

// Another input of the chip, looked up by name at each evaluation, so its value is not held here.
class Variable : public Expression {
public:
    explicit Variable(QString name) : name_(std::move(name)) { }
    std::optional<double> evaluate(double, const Input& input, QString* error) const override
    {
        const auto value = input(name_);
        // Only the first failure is noted, so the message names the first input missing from left
        // to right. `error` must point to a string, empty at the start.
        if (!value && error->isEmpty())
            *error = QStringLiteral("the chip has no input %1 to compute with").arg(name_);
        return value;
    }

private:
    QString name_;
};

// Applies a prefix sign: minus negates, ^ raises e to the operand and ` takes the natural
// logarithm. Without a value for the operand there is none for the result.
class Unary : public Expression {
public:
    Unary(QChar op, std::shared_ptr<const Expression> operand) : op_(op), operand_(std::move(operand)) { }
    std::optional<double> evaluate(double raw, const Input& input, QString* error) const override
    {
        const auto value = operand_->evaluate(raw, input, error);
        if (!value)
            return std::nullopt;
        if (op_ == QLatin1Char('-'))
            return -*value;
        if (op_ == QLatin1Char('^'))
            return std::exp(*value);
        return std::log(*value);  // `
    }

private:
    QChar op_;
    std::shared_ptr<const Expression> operand_;
};

class Binary : public Expression {
public:
    Binary(QChar op, std::shared_ptr<const Expression> left, std::shared_ptr<const Expression> right)
        : op_(op), left_(std::move(left)), right_(std::move(right))
    {
    }
    std::optional<double> evaluate(double raw, const Input& input, QString* error) const override
    {
        const auto a = left_->evaluate(raw, input, error);
        const auto b = right_->evaluate(raw, input, error);
        if (!a || !b)
            return std::nullopt;
        switch (op_.unicode()) {
        case '+':
            return *a + *b;
        case '-':
            return *a - *b;
        case '*':
            return *a * *b;
        }
        // Only "/" is left here, since the parser makes this node for the four arithmetic signs
        // alone. The quotient is what floating point gives: a zero divisor leads to an infinity or
        // NaN, not to a missing value.
        return *a / *b;
    }

private:
    QChar op_;
    std::shared_ptr<const Expression> left_;
    std::shared_ptr<const Expression> right_;
};

// expr := term (('+'|'-') term)*; term := unary (('*'|'/') unary)*;
// unary := ('-'|'^'|'`') unary | NUMBER | NAME | '@' | '(' expr ')'
class ExpressionParser {
public:
    // Refers to the caller's tokens without copying them, so they must outlive the parser. `at` is
    // the index of the first token to read.
    ExpressionParser(const std::vector<Token>& tokens, std::size_t at) : tokens_(tokens), at_(at) { }

    // The loop makes signs of equal rank group from the left: 10 - 4 - 3 is (10 - 4) - 3, which
    // gives 3. It stops at the first token that cannot go on and leaves it to the caller.
    std::shared_ptr<const Expression> expression()
    {
        auto left = term();
        while (symbol("+") || symbol("-")) {
            const QChar op = tokens_[at_++].text[0];
            left = std::make_shared<Binary>(op, left, term());
        }
        return left;
    }
    // The first token not used; the caller decides whether a comma, the end or an error belongs
    // there.
    std::size_t at() const { return at_; }

private:
    bool symbol(const char* s) const
    {
        // The kind is compared too, so a quoted "+" is a name and no operator.
        return at_ < tokens_.size() && tokens_[at_].kind == Token::Symbol && tokens_[at_].text == QLatin1String(s);
    }

    // Works one level below expression(), which makes * and / bind tighter: with a raw value of 2,
    // "@ * (1 + 6.8/10)" is 2 * 1.68, or 3.36.
    std::shared_ptr<const Expression> term()
    {
        auto left = unary();
        while (symbol("*") || symbol("/")) {
            const QChar op = tokens_[at_++].text[0];
            left = std::make_shared<Binary>(op, left, unary());
        }
        return left;
    }

    // Prefix signs nest from right to left and bind tighter than the rest, so -2 * 3 is (-2) * 3.
    // As ^ is only a prefix here, "2 ^ 3" is no power: the expression ends after the 2.
    std::shared_ptr<const Expression> unary()
    {
        if (symbol("-") || symbol("^") || symbol("`")) {
            const QChar op = tokens_[at_++].text[0];
            return std::make_shared<Unary>(op, unary());
        }
        if (at_ >= tokens_.size())
            throw ParseError(QStringLiteral("an expression ends too early"));
        const Token& token = tokens_[at_++];
        if (token.kind == Token::Number)
            return std::make_shared<Constant>(token.number);
        if (token.kind == Token::Name)
            return std::make_shared<Variable>(token.text);
        if (token.text == QLatin1String("@"))
            return std::make_shared<Raw>();
        if (token.text == QLatin1String("(")) {
            auto inner = expression();
            if (!symbol(")"))
                throw ParseError(QStringLiteral("a \"(\" without its \")\""));
            // Steps over the closing bracket, which symbol() only looked at.
            ++at_;
            return inner;
        }
        throw ParseError(QStringLiteral("\"%1\" cannot start an expression").arg(token.text));
    }

    const std::vector<Token>& tokens_;
    std::size_t at_;
};

// The I2C adapters by name: <sysfs>/class/i2c-adapter/i2c-N/name.
std::map<QString, int> i2cAdapters(const QString& sysfsRoot)
{
    std::map<QString, int> adapters;
    const QString folder = sysfsRoot + QStringLiteral("/class/i2c-adapter/");
    // A folder that cannot be listed counts as one without adapters.
    for (const QString& entry : listDirectory(folder).value_or(QStringList())) {
        if (!entry.startsWith(QLatin1String("i2c-")))
            continue;
        bool ok = false;
        const int number = entry.mid(4).toInt(&ok);
        // emplace() leaves an existing entry alone, so of two adapters with the same name the one
        // listed first counts.
        if (ok)
            adapters.emplace(readSmallText(folder + entry + QStringLiteral("/name")), number);
    }
    return adapters;
}

}

// Takes a chip's name apart from left to right; a part left unset matches anything.
// "nct6775-isa-0290" gives the prefix, the ISA bus and address 0x290 (656), while "lm75-i2c-0-48"
// also has bus number 0 before address 0x48 (72). Returns nothing when the text has no such form.
std::optional<LmSensorsConfig::ChipPattern> LmSensorsConfig::parsePattern(const QString& text)
{
    using Bus = HwmonChipName::Bus;
    ChipPattern pattern;
    QString rest = text;
    if (rest == QLatin1String("*"))
        return pattern;
    if (rest.startsWith(QLatin1String("*-"))) {
        rest = rest.mid(2);
    } else {
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        // The prefix ends at the first dash. A prefix alone, such as "coretemp", stands for every
        // chip with it, just as "coretemp-*" does.
        pattern.prefix = dash < 0 ? rest : rest.left(dash);
        if (dash < 0)
            return pattern;
        rest = rest.mid(dash + 1);
    }
    if (rest == QLatin1String("*"))
        return pattern;
    const qsizetype dash = rest.indexOf(QLatin1Char('-'));
    // A bus needs an address after it, if only a *: "coretemp-isa" is refused.
    if (dash < 0)
        return std::nullopt;
    static const std::map<QString, Bus> buses{
        {QStringLiteral("isa"), Bus::Isa},         {QStringLiteral("pci"), Bus::Pci},
        {QStringLiteral("i2c"), Bus::I2c},         {QStringLiteral("spi"), Bus::Spi},
        {QStringLiteral("virtual"), Bus::Virtual}, {QStringLiteral("acpi"), Bus::Acpi},
        {QStringLiteral("hid"), Bus::Hid},         {QStringLiteral("mdio"), Bus::Mdio},
        {QStringLiteral("scsi"), Bus::Scsi}};
    const auto bus = buses.find(rest.left(dash));
    if (bus == buses.end())
        return std::nullopt;
    pattern.bus = bus->second;
    rest = rest.mid(dash + 1);
    // On these four buses a bus number, or a * for any, stands between the bus and the address; on
    // the others the address follows at once.
    if (bus->second == Bus::I2c || bus->second == Bus::Spi || bus->second == Bus::Hid || bus->second == Bus::Scsi) {
        if (rest.startsWith(QLatin1String("*-"))) {
            rest = rest.mid(2);
        } else {
            const qsizetype next = rest.indexOf(QLatin1Char('-'));
            bool ok = false;
            // With no further dash there is no number to read: `ok` stays false and the pattern is
            // refused.
            const int number = next < 0 ? -1 : rest.left(next).toInt(&ok, 10);
            if (!ok || number < 0)
                return std::nullopt;
            pattern.busNumber = number;
            rest = rest.mid(next + 1);
        }
    }
    if (rest != QLatin1String("*")) {
        bool ok = false;
        const int address = rest.toInt(&ok, 16);
        // toInt() accepts a leading plus sign, so that is tested for separately. `ok` is also
        // false for a number too large for an int.
        if (!ok || address < 0 || rest.startsWith(QLatin1Char('+')))
            return std::nullopt;
        pattern.address = address;
    }
    return pattern;
}

// Every part that is set has to agree, so the pattern * with nothing set matches all chips.
// `never` overrides the rest.
bool LmSensorsConfig::ChipPattern::matches(const HwmonChipName& chip) const
{
    if (never)
        return false;
    if (prefix && *prefix != chip.prefix)
        return false;
    if (bus && *bus != chip.bus)
        return false;
    if (busNumber && *busNumber != chip.busNumber)
        return false;
    return !address || *address == chip.address;
}

bool LmSensorsConfig::addFile(const QByteArray& bytes, const QString& fileName, const QString& sysfsRoot)
{
    // Gathered apart from blocks_, so that an error further down can drop the whole file without
    // undoing anything.
    std::vector<Block> blocks;
    std::map<int, QString> buses;  // this file's I2C bus numbers -> adapter names
    // Declared outside the try block because the handler reports it.
    int lineNumber = 0;
    try {
        for (const auto& [number, line] : logicalLines(QString::fromUtf8(bytes))) {
            lineNumber = number;
            const std::vector<Token> tokens = tokensOf(line);
            if (tokens.empty())
                continue;
            // Accepts numbers as well as names, so a label may be a bare 12. Only a sign or the
            // end of the line counts as missing.
            auto name = [&](std::size_t at, const char* what) {
                if (at >= tokens.size() || tokens[at].kind == Token::Symbol)
                    throw ParseError(QStringLiteral("%1 is missing").arg(QLatin1String(what)));
                return tokens[at].text;
            };
            auto end = [&](std::size_t at) {
                if (at < tokens.size())
                    throw ParseError(QStringLiteral("\"%1\" is one word too many").arg(tokens[at].text));
            };
            // A quoted first word leaves the keyword empty and ends as an unknown statement below.
            const QString keyword = tokens[0].kind == Token::Name && !tokens[0].quoted ? tokens[0].text : QString();
            if (keyword == QLatin1String("bus")) {
                const QString bus = name(1, "the bus");
                const QString adapter = name(2, "the adapter's name");
                // One further word after the adapter's name is accepted and not used; a second one
                // is an error.
                if (tokens.size() > 4)
                    end(4);
                if (!bus.startsWith(QLatin1String("i2c-")) || bus.mid(4).toInt() < 0)
                    throw ParseError(QStringLiteral("\"%1\" is no I2C bus").arg(bus));
                bool ok = false;
                const int busNumber = bus.mid(4).toInt(&ok);
                if (!ok)
                    throw ParseError(QStringLiteral("\"%1\" is no I2C bus").arg(bus));
                // Only noted here and applied after the last line, so a bus statement may come
                // after the chips that use its number.
                buses[busNumber] = adapter;
                continue;
            }
            if (keyword == QLatin1String("chip")) {
                Block block;
                for (std::size_t at = 1; at < tokens.size(); ++at) {
                    const auto pattern = parsePattern(name(at, "a chip's name"));
                    if (!pattern)
                        throw ParseError(QStringLiteral("\"%1\" is no chip's name").arg(tokens[at].text));
                    // A chip statement may give several patterns; the block applies to a chip that
                    // matches at least one.
                    block.patterns.push_back(*pattern);
                }
                if (block.patterns.empty())
                    throw ParseError(QStringLiteral("a chip statement names no chip"));
                blocks.push_back(std::move(block));
                continue;
            }
            if (keyword != QLatin1String("label") && keyword != QLatin1String("ignore") &&
                keyword != QLatin1String("compute") && keyword != QLatin1String("set"))
                throw ParseError(QStringLiteral("\"%1\" is no statement").arg(tokens[0].text));
            // Statements belong to the latest chip statement of the same file. As `blocks` starts
            // empty for each file, one file's chip statement never reaches into the next.
            if (blocks.empty())
                throw ParseError(QStringLiteral("a %1 statement before the first chip statement").arg(keyword));
            Statement statement;
            statement.feature = name(1, "the feature");
            if (keyword == QLatin1String("label")) {
                statement.kind = Statement::Label;
                statement.label = name(2, "the label");
                end(3);
            } else if (keyword == QLatin1String("ignore")) {
                statement.kind = Statement::Ignore;
                end(2);
            } else {
                // Tokens 0 and 1 are the keyword and the feature, so the expression starts at 2.
                ExpressionParser first(tokens, 2);
                auto value = first.expression();
                if (keyword == QLatin1String("set")) {
                    end(first.at());
                    // The expression was parsed all the same, so that a malformed set statement is
                    // an error like any other.
                    continue;  // what `sensors -s` writes to a chip; nothing is written
                }
                if (first.at() >= tokens.size() || tokens[first.at()].text != QLatin1String(","))
                    throw ParseError(QStringLiteral("a compute statement needs both of its expressions"));
                // The second expression is checked for its form and then dropped. In "compute in3
                // @ * 2, @ / 2" the first one takes tokens 2 to 4, the comma is token 5, and this
                // one starts at 6.
                ExpressionParser back(tokens, first.at() + 1);
                back.expression();
                end(back.at());
                statement.kind = Statement::Compute;
                statement.compute = std::move(value);
            }
            blocks.back().statements.push_back(std::move(statement));
        }
    } catch (const ParseError& error) {
        problems_ << QStringLiteral("%1, line %2: %3; nothing of that file applies")
                         .arg(fileName)
                         .arg(lineNumber)
                         .arg(error.why());
        return false;
    }
    // Without bus statements there is nothing to translate, and the adapters are not looked up.
    if (!buses.empty()) {
        // The file's I2C bus numbers stand for its adapters, wherever they are now.
        const std::map<QString, int> adapters = i2cAdapters(sysfsRoot);
        for (Block& block : blocks) {
            for (ChipPattern& pattern : block.patterns) {
                if (pattern.bus != HwmonChipName::Bus::I2c || !pattern.busNumber)
                    continue;
                const auto bound = buses.find(*pattern.busNumber);
                // A number that the file ties to no adapter stays as written.
                if (bound == buses.end())
                    continue;
                const auto adapter = adapters.find(bound->second);
                // If the adapter is not there, the pattern must match nothing: its old number may
                // now belong to another adapter. If it is there, its present number is used: a
                // file that ties i2c-0 to an adapter now found as i2c-3 has its patterns changed
                // from 0 to 3.
                if (adapter == adapters.end())
                    pattern.never = true;
                else
                    pattern.busNumber = adapter->second;
            }
        }
    }
    for (Block& block : blocks)
        blocks_.push_back(std::move(block));
    return true;
}

LmSensorsConfig LmSensorsConfig::load(const QStringList& mainFiles, const QString& dropInFolder,
                                      const QString& sysfsRoot)
{
    LmSensorsConfig config;
    auto read = [&](const QString& path) {
        const auto text = readBounded(path.toLocal8Bit(), ConfigBound);
        if (!text) {
            // An unreadable file is noted, and the others still apply.
            config.problems_ << QStringLiteral("%1 cannot be read").arg(path);
            return;
        }
        config.addFile(*text, path, sysfsRoot);
    };
    for (const QString& main : mainFiles) {
        if (QFileInfo::exists(main)) {
            read(main);
            // Only the first main file that exists is used. If it cannot be read or has an error,
            // the next one is not tried in its place.
            break;
        }
    }
    if (!dropInFolder.isEmpty()) {
        QStringList files = listDirectory(dropInFolder).value_or(QStringList());
        // The order decides which file wins, so it must not depend on the listing. Names are
        // compared as text: "10-a" comes before "9-b".
        files.sort();
        for (const QString& file : files) {
            const QString path = dropInFolder + QLatin1Char('/') + file;
            if (!file.startsWith(QLatin1Char('.')) && QFileInfo(path).isFile())
                read(path);
        }
    }
    return config;
}

// Goes through the blocks in the order they were added, so for the same feature a later label or
// compute replaces an earlier one, and a drop-in file overrides the main file.
LmSensorsConfig::ChipRules LmSensorsConfig::rulesFor(const HwmonChipName& chip) const
{
    ChipRules rules;
    for (const Block& block : blocks_) {
        if (std::none_of(block.patterns.begin(), block.patterns.end(),
                         [&](const ChipPattern& pattern) { return pattern.matches(chip); }))
            continue;
        for (const Statement& statement : block.statements) {
            switch (statement.kind) {
            case Statement::Label:
                rules.labels[statement.feature] = statement.label;
                break;
            case Statement::Ignore:
                // Ignores only add up: no later statement brings a feature back.
                rules.ignored.insert(statement.feature);
                break;
            case Statement::Compute:
                // Shares the tree instead of copying it, so the rules remain usable after the
                // configuration has been replaced.
                rules.computes[statement.feature] = statement.compute;
                break;
            }
        }
    }
    return rules;
}

}
