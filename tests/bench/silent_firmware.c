/* A firmware that never answers: the board's microcontroller runs, takes nothing from the line
 * and sends nothing, as a board flashed with some other program does. */
int main(void) {
    for (;;) {
    }
}
