#include "app/application.h"

// Takes no arguments; the process ends through std::exit(0) from the event loop or "EXIT".
int main() {
  sornel::app::Application application(sornel::app::AudioOutput::Device);
  application.Run();
}
