#pragma once

// How a benchmark says what it measured: each case with what it is and its
// target, whether each run met the target, and at the end one line for the
// whole benchmark. A benchmark exits with 1 only when it could not measure;
// a target missed is said, in the figures and in the last line.

#include <QString>
#include <QStringList>

#include <cstdio>

namespace bench {

class Verdicts {
public:
    // Starts a case: what it measures, and its target ("" for figures
    // without one); its runs are counted as `unit` (runs, kinds, starts).
    void beginCase(const QString& what, const QString& target, const QString& unit = QStringLiteral("runs"))
    {
        endCase();
        case_ = what;
        target_ = target;
        unit_ = unit;
        runs_ = met_ = 0;
        std::printf("\ncase: %s\n", qPrintable(what));
        if (!target.isEmpty())
            std::printf("target: %s\n", qPrintable(target));
    }
    // One run of the case: its figures and whether it met the target.
    void run(const QString& figures, bool met) { item(QStringLiteral("run %1").arg(runs_ + 1), figures, met); }
    // The same for a run with a name of its own (a kind of request).
    void item(const QString& name, const QString& figures, bool met)
    {
        ++runs_;
        met_ += met ? 1 : 0;
        std::printf("  %s: %s%s\n", qPrintable(name), qPrintable(figures),
                    target_.isEmpty() ? "" : (met ? "  (met)" : "  (MISSED)"));
    }
    // Figures of the case that are no run of it (an anchor's, a summary).
    static void note(const QString& text) { std::printf("  %s\n", qPrintable(text)); }
    // A case that could not be measured here, and why.
    void notMeasured(const QString& why)
    {
        std::printf("  not measured: %s\n", qPrintable(why));
        unmeasured_ << case_;
        case_.clear();
    }
    // Ends the case that runs: how many of its runs met the target.
    void endCase()
    {
        if (case_.isEmpty())
            return;
        if (!target_.isEmpty() && runs_ > 0) {
            const bool every = met_ == runs_;
            // The count is of those that met it, also when some did not.
            std::printf("  target %s in %d of %d %s\n", every ? "met" : "NOT met in every one: met", met_, runs_,
                        qPrintable(unit_));
            if (!every)
                missed_ << case_;
        }
        case_.clear();
    }
    // The last line; the exit status (0: measured, whatever the targets).
    int finish()
    {
        endCase();
        if (missed_.isEmpty() && unmeasured_.isEmpty())
            std::printf("\nresult: every target met in every run\n");
        for (const QString& what : missed_)
            std::printf("\nresult: target NOT met in every run: %s\n", qPrintable(what));
        for (const QString& what : unmeasured_)
            std::printf("\nresult: not measured: %s\n", qPrintable(what));
        return 0;
    }

private:
    QString case_;
    QString target_;
    QString unit_;
    int runs_ = 0;
    int met_ = 0;
    QStringList missed_;
    QStringList unmeasured_;
};

}
