// varelune: the desktop application.
int main() { return 0; }
