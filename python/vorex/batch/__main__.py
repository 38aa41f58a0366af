"""python3 -m vorex.batch MANIFEST ...: see help(vorex.batch)."""

import sys

from vorex.batch.command import main

sys.exit(main())
