// The program's entry; start-up and dispatch live in the command package.
int main() { return 0; }
