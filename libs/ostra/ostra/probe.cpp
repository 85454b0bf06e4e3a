namespace ostra { int skeleton_probe() { return 0; } }
