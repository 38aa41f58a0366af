"""How a batch is refused or cannot go on."""


class BatchError(Exception):
    """A batch that cannot start or cannot go on; one problem per line."""


class ManifestError(BatchError):
    """A manifest that cannot be used at all."""
