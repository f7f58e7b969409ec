"""Database URLs: the client object of `kovalith.db.load` from one string.

Re-exported as `kovalith.db.open_database`. Each client library is imported
only when its scheme is used.
"""

from __future__ import annotations

from typing import Any, Callable
from urllib.parse import unquote, urlparse

__all__ = ["DATABASE_SCHEMES", "open_database", "check_database_url"]

DATABASE_SCHEMES = ("falkordb", "redis", "bolt", "neo4j", "bolt+s", "neo4j+s", "kuzu", "ladybug")


def check_database_url(url: str) -> None:
    """Raise ``ValueError`` if `url` names no database scheme `open_database` knows.

    Cheap, and opens nothing: for checking a command line before any work.
    """
    if urlparse(url).scheme.lower() not in DATABASE_SCHEMES:
        raise ValueError(_bad_url(url))


def open_database(url: str) -> tuple[Any, Callable[[], None]]:
    """Open the database a URL names.

    Parameters
    ----------
    url : str
        ``falkordb://[:password@]host:port/graph`` (``redis://`` likewise; the
        graph defaults to ``kovalith``), ``bolt://user:password@host:port`` or
        ``neo4j://...`` (the neo4j driver; ``+s`` variants too), or
        ``kuzu:///path/to/database`` (a Kùzu database directory). User names
        and passwords are percent-decoded.

    Returns
    -------
    (target, close)
        `target` is what `kovalith.db.load` takes (a FalkorDB graph, a neo4j
        driver or a Kùzu connection); call `close()` when done.

    Raises
    ------
    ValueError
        An unknown scheme, or a Kùzu URL without a path.
    ImportError
        The client library of the scheme is not installed.
    """
    parts = urlparse(url)
    scheme = parts.scheme.lower()
    if scheme in ("falkordb", "redis"):
        import falkordb  # type: ignore[import-untyped]

        client = falkordb.FalkorDB(host=parts.hostname or "localhost", port=parts.port or 6379,
                                   password=unquote(parts.password) if parts.password else None)
        graph = client.select_graph(parts.path.strip("/") or "kovalith")
        return graph, lambda: client.connection.close()
    if scheme in ("bolt", "neo4j", "bolt+s", "neo4j+s"):
        import neo4j

        auth = (unquote(parts.username), unquote(parts.password or "")) if parts.username else None
        plain = parts._replace(netloc=f"{parts.hostname}:{parts.port}" if parts.port else parts.hostname or "")
        driver = neo4j.GraphDatabase.driver(plain.geturl(), auth=auth)
        return driver, driver.close
    if scheme in ("kuzu", "ladybug"):
        import kuzu

        if not parts.path:
            raise ValueError(f"{url}: give the database directory, e.g. kuzu:///tmp/rooms.kuzu")
        database = kuzu.Database(unquote(parts.path))
        connection = kuzu.Connection(database)

        def close() -> None:
            connection.close()
            database.close()

        return connection, close
    raise ValueError(_bad_url(url))


def _bad_url(url: str) -> str:
    return f"{url}: unknown database URL; use falkordb://host:port/graph, bolt://host:port or kuzu:///path"
