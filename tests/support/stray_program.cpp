// A program that does nothing: built with a search path the checks must refuse.
int main() {
  return 0;
}
