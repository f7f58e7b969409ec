"""Database URLs: the client object of `kovalith.db.load` from one string.

Re-exported as `kovalith.db.open_database`. Each client library is imported
only when its scheme is used, and each scheme opens the engine it names.
"""

from __future__ import annotations

import importlib
import importlib.util
from typing import Any, Callable
from urllib.parse import unquote, urlparse

__all__ = ["DATABASE_SCHEMES", "open_database", "check_database_url"]

# Scheme -> the client package it needs.
_PACKAGES = {"falkordb": "falkordb", "redis": "falkordb", "bolt": "neo4j", "neo4j": "neo4j",
             "bolt+s": "neo4j", "neo4j+s": "neo4j", "bolt+ssc": "neo4j", "neo4j+ssc": "neo4j",
             "kuzu": "kuzu", "ladybug": "ladybug"}
DATABASE_SCHEMES = tuple(_PACKAGES)


def check_database_url(url: str) -> str:
    """The client package `url` needs, checked to be installed; opens nothing.

    Cheap: for checking a command line before any work.

    Raises
    ------
    ValueError
        An unknown scheme, or a Kùzu or ladybug URL without a path.
    ImportError
        The package of the scheme is not installed (the message names it).
    """
    parts = urlparse(url)
    scheme = parts.scheme.lower()
    package = _PACKAGES.get(scheme)
    if package is None:
        raise ValueError(_bad_url(url))
    if package in ("kuzu", "ladybug") and not parts.path:
        raise ValueError(f"{url}: give the database directory, e.g. {scheme}:///tmp/rooms.{scheme}")
    if importlib.util.find_spec(package) is None:
        # The fork is not in the db extra: it cannot share a process with kuzu.
        install = "ladybug" if package == "ladybug" else "'kovalith[db]'"
        raise ImportError(f"{url}: needs the {package} package, which is not installed "
                          f"(pip install {install})")
    return package


def open_database(url: str) -> tuple[Any, Callable[[], None]]:
    """Open the database a URL names, with the engine its scheme names.

    Parameters
    ----------
    url : str
        ``falkordb://[:password@]host:port/graph`` (``redis://`` likewise; the
        graph defaults to ``kovalith``), ``bolt://user:password@host:port`` or
        ``neo4j://...`` (the neo4j driver; ``+s`` and ``+ssc`` variants too),
        ``kuzu:///path/to/database`` (a Kùzu database directory) or
        ``ladybug:///path/to/database`` (its fork). Graph names, user names,
        passwords and paths are percent-decoded.

    Returns
    -------
    (target, close)
        `target` is what `kovalith.db.load` takes (a FalkorDB graph, a neo4j
        driver, a Kùzu or ladybug connection); call `close()` when done.

    Raises
    ------
    ValueError, ImportError
        As `check_database_url`; the client's own errors when it cannot connect.
    """
    package = check_database_url(url)
    parts = urlparse(url)
    if package == "falkordb":
        import falkordb  # type: ignore[import-untyped]

        client = falkordb.FalkorDB(host=parts.hostname or "localhost", port=parts.port or 6379,
                                   password=unquote(parts.password) if parts.password else None)
        graph = client.select_graph(unquote(parts.path.strip("/")) or "kovalith")
        return graph, lambda: client.connection.close()
    if package == "neo4j":
        import neo4j

        auth = (unquote(parts.username), unquote(parts.password or "")) if parts.username else None
        plain = parts._replace(netloc=f"{parts.hostname}:{parts.port}" if parts.port else parts.hostname or "")
        driver = neo4j.GraphDatabase.driver(plain.geturl(), auth=auth)
        return driver, driver.close
    engine = importlib.import_module(package)  # kuzu, or the fork under its own name
    database = engine.Database(unquote(parts.path))
    connection = engine.Connection(database)

    def close() -> None:
        connection.close()
        database.close()

    return connection, close


def _bad_url(url: str) -> str:
    return (f"{url}: unknown database URL; use falkordb://host:port/graph, bolt://host:port, "
            "kuzu:///path or ladybug:///path")
