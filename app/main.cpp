// Program entry of the pattern authoring tool.
int main(int, char**) { return 0; }
