#include "app/run_app.h"

int main() { return tv::app::run_app(); }
