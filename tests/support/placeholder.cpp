// The test rig's sources live in this folder.
