/*
 * Tunes the heap before the arguments are read, then exits with app_main's result.
 */
#include "app_main.h"

int main(int argc, char** argv) {
    qva::tune_process_heap();
    return qva::app_main(qva::process_arguments(argc, argv));
}
