#include "script/page/ScriptPage.h"

#include "base/Guard.h"
#include "platform/charset/BoardCharset.h"
#include "platform/ui/LedCheck.h"
#include "platform/ui/Placement.h"
#include "platform/ui/WindowLook.h"
#include "script/runner/ScriptLines.h"
#include "script/runner/ScriptRunner.h"
#include "script/texts/ScriptTexts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace {

QFileDialog* makeDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setAcceptMode(mode);
    // The open dialog takes a name that does not exist too (the load then
    // reports it); the save dialog replaces a file without asking.
    dialog->setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave)
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return dialog;
}

std::optional<QString> execDialog(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

}

QString editorText(const QPlainTextEdit& editor)
{
    // toPlainText() would turn a no-break space (byte 0xA0) into a blank.
    QString text = editor.document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return text;
}

ScriptPage::ScriptPage(ScriptRunner& runner, QWidget* parent)
    : QWidget(parent), runner_(runner), startFolder_(QDir::homePath()), dialogRunner_(execDialog)
{
    setObjectName(QStringLiteral("TabSheet5"));
    fillTimer_.setSingleShot(true);
    fillTimer_.setInterval(0);
    connect(&fillTimer_, &QTimer::timeout, this, &ScriptPage::fillEditor);

    GroupBox1 = place<QGroupBox>(this, "GroupBox1", {8, 16, 249, 369}, QStringLiteral("Script"));
    Script = place<QPlainTextEdit>(GroupBox1, "Script", {8, 24, 225, 305});
    Script->setAccessibleName(QStringLiteral("Script"));
    Script->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Script->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Script->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, as everywhere else in the window.
    Script->setTabChangesFocus(true);
    BtnLoad = place<QPushButton>(GroupBox1, "BtnLoad", {8, 336, 65, 25}, QStringLiteral("Load"));
    BtnSave = place<QPushButton>(GroupBox1, "BtnSave", {88, 336, 65, 25}, QStringLiteral("Save"));

    GroupBox2 = place<QGroupBox>(this, "GroupBox2", {272, 16, 345, 193}, QStringLiteral("Valid Script-Commands"));
    ListBox1 = place<QListWidget>(GroupBox2, "ListBox1", {16, 32, 313, 145});
    ListBox1->setAccessibleName(QStringLiteral("Valid script commands"));
    ListBox1->setUniformItemSizes(true);
    setFixedRowHeight(ListBox1, 20);
    ListBox1->addItems(commandHelpItems());

    GroupBox8 = place<QGroupBox>(this, "GroupBox8", {272, 216, 345, 57}, QStringLiteral("Status"));
    LED_Comport2 = place<TLedCheck>(GroupBox8, "LED_Comport2", {8, 23, 73, 18}, QStringLiteral("Comport"), LampLime);
    Led_OHM2 = place<TLedCheck>(GroupBox8, "Led_OHM2", {88, 23, 81, 18}, QStringLiteral("OHM online"), LampLime);
    Lbl_ScriptNotice = place<QLabel>(GroupBox8, "Lbl_ScriptNotice", {176, 14, 161, 38});
    Lbl_ScriptNotice->setWordWrap(true);
    Lbl_ScriptNotice->setTextFormat(Qt::PlainText);
    Lbl_ScriptNotice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Lbl_ScriptNotice->setAccessibleName(QStringLiteral("Script notices"));

    GroupBox7 = place<QGroupBox>(this, "GroupBox7", {272, 280, 345, 105}, QStringLiteral("Control"));
    BtnStart = place<QPushButton>(GroupBox7, "BtnStart", {16, 32, 75, 25}, QStringLiteral("start"));
    BtnStop = place<QPushButton>(GroupBox7, "BtnStop", {16, 64, 75, 25}, QStringLiteral("stop"));
    LED_Script = place<TLedCheck>(GroupBox7, "LED_Script", {120, 32, 65, 18}, QStringLiteral("Script"), LampLime);
    Label10 = place<QLabel>(GroupBox7, "Label10", {248, 16, 30, 20}, QStringLiteral("Line"));
    Ed_Line = place<ReadOnlyField>(GroupBox7, "Ed_Line", {248, 40, 73, 28}, QString());
    Ed_Line->setAccessibleName(QStringLiteral("Script line"));
    Label10->setBuddy(Ed_Line);

    // Keyboard order: the script group, the help, the control group (the
    // status group holds nothing that takes the focus).
    setTabOrder(Script, BtnLoad);
    setTabOrder(BtnLoad, BtnSave);
    setTabOrder(BtnSave, ListBox1);
    setTabOrder(ListBox1, BtnStart);
    setTabOrder(BtnStart, BtnStop);
    setTabOrder(BtnStop, Ed_Line);

    // What the runner holds, shown.
    showScript(runner_.scriptBytes());
    Ed_Line->setText(runner_.lineText());
    showRunning(runner_.running());
    connect(&runner_, &ScriptRunner::runningChanged, this, &ScriptPage::showRunning);
    connect(&runner_, &ScriptRunner::lineTextChanged, Ed_Line, &QLineEdit::setText);
    connect(&runner_, &ScriptRunner::scriptBytesChanged, this, [this](const QByteArray& bytes) {
        if (bytes != bytes_)
            showScript(bytes);
    });
    // The same bytes, shown in the set the user chose now.
    connect(&BoardCharsetNotifier::instance(), &BoardCharsetNotifier::changed, this,
            [this] { showScript(runner_.scriptBytes()); });

    // What the user writes and presses, forwarded.
    connect(Script->document(), &QTextDocument::contentsChange, this, &ScriptPage::takeChange);
    connect(BtnStart, &QPushButton::clicked, this, guarded([this] { runner_.BtnStartClick(); }));
    connect(BtnStop, &QPushButton::clicked, this, guarded([this] { runner_.BtnStopClick(); }));
    connect(BtnLoad, &QPushButton::clicked, this, guarded([this] { BtnLoadClick(); }));
    connect(BtnSave, &QPushButton::clicked, this, guarded([this] { BtnSaveClick(); }));
}

QFileDialog& ScriptPage::OpenDialog()
{
    if (!openDialog_)
        openDialog_ = makeDialog(this, "OpenDialog", QFileDialog::AcceptOpen);
    return *openDialog_;
}

QFileDialog& ScriptPage::SaveDialog()
{
    if (!saveDialog_)
        saveDialog_ = makeDialog(this, "SaveDialog", QFileDialog::AcceptSave);
    return *saveDialog_;
}

void ScriptPage::showScript(const QByteArray& bytes)
{
    bytes_ = bytes;
    keptLines_.clear();
    charsetNotice_.clear();
    fillFrom_ = 0;
    // A fill under way ends here: the new script fills from its start.
    fillTimer_.stop();
    if (bytes_.size() <= FillBytes) {
        fillEditor();
        return;
    }
    // Its first part too on a turn of its own, apart from the load that
    // brought the script.
    updateReadOnly();
    fillTimer_.start();
}

void ScriptPage::fillEditor()
{
    if (!filling())
        return;
    const DisplayCharset charset = boardCharset();
    const QByteArrayView all(bytes_);
    const bool first = fillFrom_ == 0;
    // Whole lines, up to the part's size: the last of them ends at a line
    // break or at the end.
    qsizetype end = std::min(all.size(), fillFrom_ + FillBytes);
    if (end < all.size()) {
        const qsizetype lineEnd = all.indexOf('\n', end);
        end = lineEnd < 0 ? all.size() : lineEnd + 1;
    }
    QString part;
    part.reserve(end - fillFrom_);
    for (qsizetype at = fillFrom_; at < end;) {
        qsizetype lineEnd = all.indexOf('\n', at);
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        const QByteArrayView line = all.sliced(at, lineEnd - at);
        const QString text = charset.decode(line);
        if (charset.encode(text).bytes != line)
            keptLines_.insert(text, line.toByteArray());
        part += text;
        if (lineEnd < end)
            part += QLatin1Char('\n');
        at = lineEnd + 1;
    }
    fillFrom_ = end < all.size() ? end : -1;

    const QScopedValueRollback showing(showingScript_, true);
    if (first) {
        // The editor keeps its cursor and its undo when it shows the text already.
        if (filling() || editorText(*Script) != part)
            Script->setPlainText(part);
    } else {
        QTextCursor cursor(Script->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(part);
    }
    updateReadOnly();
    if (filling()) {
        // The undo of the first part alone would leave the rest behind.
        Script->document()->setUndoRedoEnabled(false);
        fillTimer_.start();
    } else {
        if (!Script->document()->isUndoRedoEnabled())
            Script->document()->setUndoRedoEnabled(true);
        const int blocks = Script->document()->blockCount();
        blocks_ = bytes_.count('\n') + 1 == blocks ? blocks : -1;
        markProblems();
    }
}

QByteArray ScriptPage::lineBytes(const QString& text, int line, const DisplayCharset& charset, QString& notice) const
{
    const auto kept = keptLines_.constFind(text);
    if (kept != keptLines_.constEnd())
        return kept.value();
    EncodedText encoded = charset.encode(text);
    if (!encoded.isExact() && notice.isEmpty()) {
        for (CharsetSubstitution& substitution : encoded.substitutions)
            substitution.line = line;
        notice = substitutionNotice(encoded, true);
    }
    return encoded.bytes;
}

namespace {

// Where line `index` of the bytes begins; one beyond the end when the bytes
// have fewer lines.
qsizetype lineStart(QByteArrayView bytes, qsizetype index)
{
    qsizetype at = 0;
    for (qsizetype line = 0; line < index; ++line) {
        const qsizetype lineEnd = bytes.indexOf('\n', at);
        if (lineEnd < 0)
            return bytes.size() + 1;
        at = lineEnd + 1;
    }
    return at;
}

bool holdsLineSeparator(const QString& text)
{
    return text.contains(QChar::LineSeparator) || text.contains(QChar::ParagraphSeparator);
}

}

void ScriptPage::takeChange(int position, int charsRemoved, int charsAdded)
{
    Q_UNUSED(charsRemoved);
    if (showingScript_ || filling())
        return;
    // The lines the change touched: in the editor now from the block at its
    // start to the block at its end; before it, as many fewer or more as the
    // editor has blocks more or fewer.
    const QTextDocument& document = *Script->document();
    const int blocks = document.blockCount();
    const QTextBlock firstBlock = document.findBlock(position);
    const QTextBlock lastBlock = document.findBlock(std::min(position + charsAdded, document.characterCount() - 1));
    const int first = firstBlock.blockNumber();
    const int lastNow = lastBlock.blockNumber();
    const int lastBefore = lastNow - (blocks - blocks_);
    if (blocks_ < 0 || first < 0 || lastNow < first || lastBefore < first || lastBefore >= blocks_) {
        takeEdit();
        return;
    }
    const DisplayCharset charset = boardCharset();
    QByteArray changed;
    QString notice;
    for (QTextBlock block = firstBlock;; block = block.next()) {
        const QString text = block.text();
        if (holdsLineSeparator(text)) {
            takeEdit();
            return;
        }
        changed += lineBytes(text, block.blockNumber(), charset, notice);
        if (block == lastBlock)
            break;
        changed += '\n';
    }
    const qsizetype start = lineStart(bytes_, first);
    const qsizetype rest = lineStart(bytes_, lastBefore + 1);
    if (start > bytes_.size()) {
        takeEdit();
        return;
    }
    // From the break that ended the last line changed on, if there is one.
    QByteArray bytes = bytes_.left(start) + changed;
    if (rest <= bytes_.size())
        bytes += QByteArrayView(bytes_).sliced(rest - 1);
    takeBytes(bytes, notice);
}

void ScriptPage::takeEdit()
{
    if (showingScript_ || filling())
        return;
    const DisplayCharset charset = boardCharset();
    const QStringList lines = editorText(*Script).split(QLatin1Char('\n'));
    QByteArray bytes;
    QString notice;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            bytes += '\n';
        bytes += lineBytes(lines.at(i), int(i), charset, notice);
    }
    takeBytes(bytes, notice);
}

void ScriptPage::takeBytes(const QByteArray& bytes, const QString& notice)
{
    bytes_ = bytes;
    const int blocks = Script->document()->blockCount();
    blocks_ = bytes_.count('\n') + 1 == blocks ? blocks : -1;
    runner_.setScriptBytes(bytes_);
    // A notice stays until the next script is shown: the replacement that
    // follows it is an edit without one.
    if (!notice.isEmpty())
        charsetNotice_ = notice;
    markProblems();
    if (notice.isEmpty())
        return;
    // Once the edit is over: the document is not changed from inside its own
    // change signal.
    if (!asSentPending_) {
        asSentPending_ = true;
        QMetaObject::invokeMethod(this, &ScriptPage::showAsSent, Qt::QueuedConnection);
    }
}

void ScriptPage::showAsSent()
{
    asSentPending_ = false;
    const DisplayCharset charset = boardCharset();
    QTextCursor cursor(Script->document());
    cursor.beginEditBlock();
    for (QTextBlock block = Script->document()->lastBlock(); block.isValid(); block = block.previous()) {
        const QString text = block.text();
        if (keptLines_.contains(text))
            continue;
        const EncodedText encoded = charset.encode(text);
        // From the end, so that the earlier places stay where they are.
        for (qsizetype i = encoded.substitutions.size() - 1; i >= 0; --i) {
            const CharsetSubstitution& substitution = encoded.substitutions.at(i);
            const int at = block.position() + int(substitution.index);
            cursor.setPosition(at);
            cursor.setPosition(at + (substitution.character > 0xFFFF ? 2 : 1), QTextCursor::KeepAnchor);
            cursor.insertText(charset.decode(substitution.sent));
        }
    }
    cursor.endEditBlock();
}

void ScriptPage::markProblems()
{
    const std::vector<ScriptLines::Problem> problems = runner_.lines().problems();
    QList<QTextEdit::ExtraSelection> marks;
    QStringList reasons;
    for (const ScriptLines::Problem& problem : problems) {
        const QTextBlock block = Script->document()->findBlockByNumber(int(problem.index));
        const QString reason = problem.text();
        reasons << reason;
        if (!block.isValid())
            continue;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(block);
        mark.format.setBackground(QColor(255, 0, 0, 48));
        mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.format.setUnderlineColor(Qt::red);
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.format.setToolTip(reason);
        marks << mark;
    }
    Script->setExtraSelections(marks);
    problemNotice_ = reasons.isEmpty() ? QString()
        : reasons.size() == 1          ? reasons.first()
                              : QStringLiteral("%1 (and %2 more)").arg(reasons.first()).arg(reasons.size() - 1);
    Lbl_ScriptNotice->setToolTip(reasons.join(QLatin1Char('\n')));
    showNotices();
}

void ScriptPage::showNotices()
{
    QStringList notices;
    for (const QString& notice : {problemNotice_, charsetNotice_}) {
        if (!notice.isEmpty())
            notices << notice;
    }
    Lbl_ScriptNotice->setText(notices.join(QLatin1Char('\n')));
}

void ScriptPage::showRunning(bool running)
{
    LED_Script->setChecked(running);
    updateReadOnly();
}

void ScriptPage::updateReadOnly()
{
    Script->setReadOnly(runner_.running() || filling());
}

std::optional<QString> ScriptPage::runDialog(QFileDialog& dialog, QString& lastFile)
{
    // Not the program's folder: an installed program's folder is read-only.
    dialog.setDirectory(startFolder_);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilter(QStringLiteral("Txt-Files (*.txt)"));
    dialog.selectFile(lastFile);
    std::optional<QString> chosen = dialogRunner_(dialog);
    if (chosen) {
        lastFile = *chosen;
        startFolder_ = QFileInfo(*chosen).absolutePath();
    }
    return chosen;
}

void ScriptPage::BtnLoadClick()
{
    if (runner_.running())
        return;
    const std::optional<QString> path = runDialog(OpenDialog(), lastOpenFile_);
    if (path)
        runner_.loadScript(*path);
}

void ScriptPage::BtnSaveClick()
{
    if (runner_.running())
        return;
    const std::optional<QString> path = runDialog(SaveDialog(), lastSaveFile_);
    if (path)
        runner_.saveScript(*path);
}
