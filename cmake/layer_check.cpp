// A program that links one folder library of the module whole with the folders below it
// and nothing else: it builds only while no call of the folder points up.
int main() { return 0; }
