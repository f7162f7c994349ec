"""The local Tavrel server: sign-in, the turn stream, offline speech and a few skills."""
