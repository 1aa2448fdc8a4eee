// The one Kelvora executable. The command-line dispatcher and the application
// start are added here as they are built.

int main(int, char**) { return 0; }
