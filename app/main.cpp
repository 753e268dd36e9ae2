#include "app/TQuelvarinApp.h"

int main(int argc, char** argv)
{
    TQuelvarinApp app(argc, argv);
    return app.run();
}
