/* Stands in for Equalizer APO's DeviceSelector.exe: leaves a file named
   "started.txt" in its working folder and ends. */
#include <stdio.h>
int main(void) {
    FILE* f = fopen("started.txt", "w");
    if (f) {
        fputs("ok", f);
        fclose(f);
    }
    return 0;
}
