// quorvelandis-listen: hears a string through capture or in a sound file and shows how far off
// it is. A placeholder until the program lands.
int main() { return 0; }
