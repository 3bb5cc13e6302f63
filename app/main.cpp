#include "app/Application.h"
#include "app/MainWindow.h"

int main(int argc, char* argv[])
{
    TevranoApplication application(argc, argv);
    TForm1 form;
    form.show();
    return application.exec();
}
