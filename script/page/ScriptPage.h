#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class DisplayCharset;
class ScriptRunner;
class TLedCheck;

// The "uC-Script" page: the script editor with load and save, the command
// help, the status lamps and the run control. A view of the ScriptRunner: the
// editor, LED_Script and Ed_Line show its state, and the buttons forward the
// user's presses; "Load" and "Save" first ask for the file in their dialogs.
// LED_Comport2 and Led_OHM2 show the link's and the hardware monitor's state;
// the window switches them.
//
// The runner holds the script's bytes (one character a byte); the editor shows
// them in the display's character set, so "€" is byte 0x80 in Windows-1252.
// A character typed that the set cannot hold is shown as it will be sent, and
// Lbl_ScriptNotice says which line held it. Lines the user has not touched keep
// their bytes, also where the set shows two bytes alike.
class ScriptPage : public QWidget {
    Q_OBJECT
public:
    // The most of the script that goes into the editor between two turns of
    // the event loop.
    static constexpr qsizetype FillBytes = qsizetype(64) * 1024;

    // Shows a prepared file dialog and gives the chosen path, nothing when
    // the user cancels.
    using FileDialogRunner = std::function<std::optional<QString>(QFileDialog& dialog)>;

    explicit ScriptPage(ScriptRunner& runner, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QPlainTextEdit* Script;
    QPushButton* BtnLoad;
    QPushButton* BtnSave;
    QGroupBox* GroupBox2;
    QListWidget* ListBox1;  // the command help, for reading only
    QGroupBox* GroupBox8;
    TLedCheck* LED_Comport2;
    TLedCheck* Led_OHM2;
    // What the page has to say about the script: a "FORMAT=" line in error and
    // why, a line with a character the display's set cannot hold and what
    // goes instead.
    QLabel* Lbl_ScriptNotice;
    QGroupBox* GroupBox7;
    QPushButton* BtnStart;
    QPushButton* BtnStop;
    TLedCheck* LED_Script;  // lit: the script runs
    QLabel* Label10;
    QLineEdit* Ed_Line;  // the script pointer

    void BtnLoadClick();
    void BtnSaveClick();

    // Where the dialogs open until the user has chosen a file in one: the
    // user's home folder unless set (the window gives the folder of the script
    // last used). Once a file is chosen, its folder.
    void setStartFolder(const QString& folder) { startFolder_ = folder; }
    QString startFolder() const { return startFolder_; }
    // Each kept for the life of the page once first used: a dialog watches
    // its folder while it exists, so it is not made before it is needed.
    QFileDialog& OpenDialog();
    QFileDialog& SaveDialog();
    // The real dialog's exec() unless replaced (tests choose a path headless).
    void setFileDialogRunner(FileDialogRunner runner) { dialogRunner_ = std::move(runner); }

private:
    std::optional<QString> runDialog(QFileDialog& dialog, QString& lastFile);
    void showRunning(bool running);
    // The runner's bytes in the editor, as the set in use shows them.
    void showScript(const QByteArray& bytes);
    // The next part of the script into the editor.
    void fillEditor();
    bool filling() const { return fillFrom_ >= 0; }
    void updateReadOnly();
    // The editor's text to the runner as bytes: only the lines an edit
    // changed, or all of them.
    void takeChange(int position, int charsRemoved, int charsAdded);
    void takeEdit();
    // The editor's line as bytes: kept bytes where it shows them, otherwise
    // in the set in use; the first substitution's notice into *notice.
    QByteArray lineBytes(const QString& text, int line, const DisplayCharset& charset, QString& notice) const;
    void takeBytes(const QByteArray& bytes, const QString& notice);
    // Replaces what the set cannot hold by what goes out instead.
    void showAsSent();
    // Marks the lines whose template is in error, and tells the first.
    void markProblems();
    void showNotices();

    ScriptRunner& runner_;
    QString startFolder_;
    FileDialogRunner dialogRunner_;
    QFileDialog* openDialog_ = nullptr;
    QFileDialog* saveDialog_ = nullptr;
    QString lastOpenFile_;
    QString lastSaveFile_;
    bool showingScript_ = false;  // the editor is being given the runner's text
    bool asSentPending_ = false;
    QByteArray bytes_;  // what the editor shows, as the runner holds it
    QString problemNotice_;
    QString charsetNotice_;
    // The editor's blocks after the last change taken, when each is one line
    // of bytes_ (a typed line separator makes two lines of one block); -1
    // when not: the next change is then taken whole.
    int blocks_ = -1;
    qsizetype fillFrom_ = -1;  // where in bytes_ the editor's filling goes on; -1 when full
    QTimer fillTimer_;         // the next part's turn
    // Lines whose bytes do not come back from the way the set shows them
    // (in UTF-8 a byte that is no character; on the LCD a letter twice in its
    // ROM), by that way.
    QHash<QString, QByteArray> keptLines_;
};

// The editor's text as the user sees it, with "\n" between lines and every
// other character as it stands (a no-break space stays one).
QString editorText(const QPlainTextEdit& editor);
