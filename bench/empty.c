// A dynamically linked program that does nothing: what the dynamic loader and the C library's
// start-up cost a process before it does any work. bench/run.sh times it beside the floor.
int main(void) {
  return 0;
}
