#pragma once

#include <QApplication>

#include <memory>

// The last net under the event loop: whatever an event handler lets escape is
// shown in the error report, and the program goes on with the next event.
class TevranoApplication : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;

    // The window's application object. Where no display can be reached Qt
    // would abort with advice about reinstalling; instead the program ends
    // with one line on standard error that names --headless, and status 1.
    static std::unique_ptr<TevranoApplication> create(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
