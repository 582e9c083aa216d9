// Does nothing and exits with status 0, which reaching main's end implies.
int main() {}
