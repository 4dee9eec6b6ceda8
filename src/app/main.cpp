// Lithorex: the desktop program.
#include "CSQLiteApp.h"

int main(int argc, char** argv) {
  lithorex::app::CSQLiteApp app(argc, argv);
  if (!app.InitInstance()) return 0;
  return app.exec();
}
