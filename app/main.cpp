#include "app/MainWindow.h"
#include "platform/ui/Guard.h"

#include <QApplication>

namespace {

// The last net under the event loop: whatever a handler lets escape is shown
// in the error report and the program goes on with the next event.
class TevranoApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        bool handled = false;
        runGuarded([&] { handled = QApplication::notify(receiver, event); });
        return handled;
    }
};

}

int main(int argc, char* argv[])
{
    TevranoApplication application(argc, argv);
    TForm1 form;
    form.show();
    return application.exec();
}
