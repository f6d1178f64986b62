#include "app_main.h"

int main(int argc, char** argv) { return qva::app_main(qva::process_arguments(argc, argv)); }
