"""What a new user meets: typing mistakes in values, directories that cannot
take the decimals, the context files by their names, the 16-bit limit."""
import unittest

if __name__ == "__main__":
    unittest.main()
