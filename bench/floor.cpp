// Linked against every library korvalo loads at start and does nothing: what loading them costs, the floor
// under an unattended run's CPU. Run with the same arguments as korvalo, it returns at once.
int main() {
    return 0;
}
