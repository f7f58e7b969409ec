"""The ``kovalith`` command: an IFC model in, a room graph summary and files out.

    kovalith graph MODEL.ifc [--cypher FILE] [--json FILE] [--png FILE] [--db URL]
                             [--route FROM TO] [--quiet] [settings]

Exit codes: 0 done, 1 the model or an output could not be handled (one line
on stderr says why), 2 bad command line.
"""

from __future__ import annotations

import argparse
import importlib
import json
import math
import os
import sys
import time
from collections import Counter
from typing import Any, Sequence
from urllib.parse import unquote, urlparse

from kovalith import GraphEdge, GraphNode, SpatialGraph, Vector3D, routes

__all__ = ["main", "summary", "node_link_data", "write_json", "cypher_graph", "write_cypher", "open_database", "draw"]

DATABASE_SCHEMES = ("falkordb", "redis", "bolt", "neo4j", "bolt+s", "neo4j+s", "kuzu", "ladybug")

# Above this many products the geometry step shows a progress bar.
PROGRESS_MIN_PRODUCTS = 200


class CommandError(Exception):
    """A failure the user can act on: reported as one line, exit code 1."""


def _json_value(value: Any) -> Any:
    if isinstance(value, Vector3D):
        return [_json_value(value.x), _json_value(value.y), _json_value(value.z)]
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, (list, tuple)):
        return [_json_value(v) for v in value]
    if isinstance(value, dict):
        return {str(k): _json_value(v) for k, v in value.items()}
    return repr(value)


def node_link_data(graph: SpatialGraph) -> dict[str, Any]:
    """The graph as node-link data for ``networkx.node_link_graph(data)``.

    A multigraph (two rooms may touch in more than one plane): nodes carry
    ``id`` (the node position), ``centroid`` and every attribute; edges carry
    ``source``, ``target``, ``key`` (0, 1, ... per pair), ``shared_area``,
    ``contact_centroid``, ``contact_type`` and every attribute. Vectors become
    ``[x, y, z]``, tuples lists, NaN and infinities null, other values their
    ``repr``. Those field names win over attributes of the same name.
    """
    nodes = []
    for i, node in enumerate(graph.nodes):
        record = {k: _json_value(v) for k, v in node.get_all_attributes().items()}
        record.update(id=i, centroid=_json_value(node.centroid))
        nodes.append(record)
    edges = []
    keys: Counter[tuple[int, int]] = Counter()
    for edge in graph.edges:
        pair = (edge.node_a, edge.node_b)
        record = {k: _json_value(v) for k, v in edge.get_all_attributes().items()}
        record.update(source=edge.node_a, target=edge.node_b, key=keys[pair], shared_area=edge.shared_area,
                      contact_centroid=_json_value(edge.contact_centroid), contact_type=edge.contact_type)
        keys[pair] += 1
        edges.append(record)
    return {"directed": False, "multigraph": True, "graph": {}, "nodes": nodes, "edges": edges}


def write_json(graph: SpatialGraph, path: str | os.PathLike[str]) -> None:
    """Write `node_link_data` of the graph as strict JSON (UTF-8)."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(node_link_data(graph), f, allow_nan=False, ensure_ascii=False)
        f.write("\n")


def _cypher_attributes(attributes: dict[str, Any]) -> dict[str, Any]:
    out: dict[str, Any] = {}
    for key, value in attributes.items():
        if isinstance(value, Vector3D):
            for axis in "xyz":
                out[f"{key}_{axis}"] = getattr(value, axis)
        elif value is None or (isinstance(value, float) and not math.isfinite(value)):
            continue
        else:
            out[key] = value
    return out


def cypher_graph(graph: SpatialGraph) -> SpatialGraph:
    """A copy of the graph whose attributes Cypher can read back.

    ``to_cypher_queries`` writes each attribute as Python's ``repr``, which
    is Cypher for strings, numbers, booleans and lists of them, but not for
    a `Vector3D` (an object address) or None. In the copy a vector attribute
    ``key`` becomes three floats ``key_x``, ``key_y``, ``key_z``, and None, NaN
    and infinite values are left out, as Cypher stores null: as no property.
    """
    nodes = []
    for node in graph.nodes:
        copy = GraphNode(node.index, node.centroid)
        for key, value in _cypher_attributes(node.get_all_attributes()).items():
            copy.set_attribute(key, value)
        nodes.append(copy)
    edges = []
    for edge in graph.edges:
        copy_edge = GraphEdge(edge.node_a, edge.node_b, edge.shared_area, edge.contact_centroid, edge.contact_type)
        for key, value in _cypher_attributes(edge.get_all_attributes()).items():
            copy_edge.set_attribute(key, value)
        edges.append(copy_edge)
    return SpatialGraph(nodes, edges, graph.wire_contacts)


def write_cypher(graph: SpatialGraph, path: str | os.PathLike[str]) -> int:
    """Write the Cypher statements of `cypher_graph` (the graph with its
    attributes made readable as Cypher), one per line; returns the count."""
    statements = cypher_graph(graph).to_cypher_queries()
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(q + "\n" for q in statements)
    return len(statements)


def open_database(url: str) -> tuple[Any, Any]:
    """Open the database a URL names; returns ``(target, close)`` for ``kovalith.db.load``.

    ``falkordb://host:port/graph``, ``bolt://user:password@host:port`` or
    ``neo4j://...`` (the neo4j driver), ``kuzu:///path/to/database``.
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
            raise CommandError(f"{url}: give the database directory, e.g. kuzu:///tmp/rooms.kuzu")
        database = kuzu.Database(unquote(parts.path))
        connection = kuzu.Connection(database)

        def close() -> None:
            connection.close()
            database.close()

        return connection, close
    raise CommandError(_bad_url(url))


def _bad_url(url: str) -> str:
    return f"{url}: unknown database URL; use falkordb://host:port/graph, bolt://host:port or kuzu:///path"


def summary(rooms: Any, graph: SpatialGraph, timings: dict[str, float] | None = None) -> str:
    """The report `kovalith graph` prints for a model `rooms` (from `kovalith.ifc.load`) and its graph."""
    nodes = graph.nodes
    per_storey = Counter(n.get_attribute("storey") for n in nodes)
    storey_order = [name for name, _ in rooms.storeys if name in per_storey]
    storey_order += [s for s in per_storey if s not in storey_order]
    walls = [e for e in graph.edges if e.contact_type == "VerticalWallContact"]
    slabs = [e for e in graph.edges if e.contact_type == "HorizontalSlabContact"]
    door_products = [p for p in rooms.opening_products if p.ifc_class.startswith("IfcDoor")]
    linked_doors = {d for e in graph.edges for d in (e.get_attribute("doors") or [])}
    door_edges = sum(1 for e in graph.edges if e.get_attribute("doors"))
    holes = [e for e in slabs if e.get_attribute("walkable")]
    degree: Counter[int] = Counter()
    walk_degree: Counter[int] = Counter()
    for e in graph.edges:
        degree[e.node_a] += 1
        degree[e.node_b] += 1
        if e.get_attribute("walkable"):
            walk_degree[e.node_a] += 1
            walk_degree[e.node_b] += 1

    def names(indices: list[int]) -> str:
        if not indices:
            return "none"
        shown = ", ".join(str(nodes[i].get_attribute("name") or nodes[i].get_attribute("global_id"))
                          for i in indices[:8])
        return f"{len(indices)}: {shown}" + (", ..." if len(indices) > 8 else "")

    unit = {1.0: "metres", 0.001: "millimetres"}.get(rooms.unit_scale, f"{rooms.unit_scale:g} m per unit")
    in_rooms = {c.wire_index for c in graph.wire_contacts}
    lines = [
        f"model:              {rooms.source} ({rooms.schema}, {unit})",
        f"rooms:              {len(nodes)} on {len(per_storey)} storeys ("
        + ", ".join(f"{s}: {per_storey[s]}" for s in storey_order) + ")",
        f"wall contacts:      {len(walls)} ({sum(e.shared_area for e in walls):.2f} m2)",
        f"slab contacts:      {len(slabs)} ({sum(e.shared_area for e in slabs):.2f} m2), "
        f"{len(holes)} through an open hole (stair)",
        f"doors:              {len(linked_doors)} of {len(door_products)} join two rooms, on {door_edges} contacts",
        f"linear elements:    {len(in_rooms)} of {len(rooms.wires)} stand in a room",
        f"no connection:      {names([i for i in range(len(nodes)) if degree[i] == 0])}",
        f"no door or stair:   {names([i for i in range(len(nodes)) if walk_degree[i] == 0])}",
    ]
    if rooms.skipped:
        reasons = Counter(reason for _, reason in rooms.skipped)
        lines.append(f"skipped products:   {len(rooms.skipped)} ("
                     + ", ".join(f"{n} {r}" for r, n in reasons.most_common()) + ")")
    if timings:
        lines.append("time:               " + ", ".join(f"{k} {v * 1e3:.1f} ms" for k, v in timings.items()))
    return "\n".join(lines)


def _route_text(graph: SpatialGraph, route: routes.Route) -> str:
    nodes, edges = graph.nodes, graph.edges
    if not route.rooms:
        return "none (no path through doors and stairs)"
    steps = [str(nodes[route.rooms[0]].get_attribute("name"))]
    for k, b in zip(route.edges, route.rooms[1:]):
        via = "stair" if edges[k].contact_type == "HorizontalSlabContact" else "door"
        steps.append(f"-[{via}]-> {nodes[b].get_attribute('name')}")
    return " ".join(steps)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="kovalith", description="Compile building models into room graphs.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    g = commands.add_parser("graph", help="compile an IFC model into its room graph and report it",
                            description="Compile an IFC model into its room graph, print a summary and "
                                        "write the graph on request.")
    g.add_argument("model", metavar="MODEL.ifc", help="the IFC file (IFC2X3, IFC4, IFC4X3)")
    g.add_argument("--cypher", metavar="FILE", help="write the Cypher statements, one per line")
    g.add_argument("--json", metavar="FILE", help="write node-link JSON (networkx.node_link_graph reads it)")
    g.add_argument("--png", metavar="FILE", help="draw the storeys: rooms, doors, contacts and the route")
    g.add_argument("--db", metavar="URL", help="load the graph into a database: falkordb://host:port/graph, "
                                                "bolt://user:password@host:port, kuzu:///path")
    g.add_argument("--route", nargs=2, metavar=("FROM", "TO"),
                   help="route between two rooms (Name or GlobalId) through doors and stairs")
    g.add_argument("--quiet", "-q", action="store_true", help="no summary and no progress bar")
    g.add_argument("--threads", type=int, help="geometry workers (default: all cores)")
    settings = g.add_argument_group("compiler settings (metres, degrees)")
    settings.add_argument("--distance", type=float, help="largest gap between faces that touch (default 0.005)")
    settings.add_argument("--angle", type=float, help="largest angle between parallel faces (default 1)")
    settings.add_argument("--min-area", type=float, help="smallest contact kept, m2 (default 0.01)")
    settings.add_argument("--wall-gap", type=float, help="thickest wall bridged (default 0.5)")
    settings.add_argument("--slab-gap", type=float, help="thickest floor build-up bridged (default 2.0)")
    settings.add_argument("--merge", choices=("face", "plane", "pair"), help="one edge per face pair, "
                          "per room pair and plane (default) or per room pair")
    return parser


def _graph_command(args: argparse.Namespace) -> int:
    from kovalith import ifc

    if args.db and urlparse(args.db).scheme.lower() not in DATABASE_SCHEMES:
        raise CommandError(_bad_url(args.db))  # before the geometry work, not after
    timings: dict[str, float] = {}
    t0 = time.perf_counter()
    progress: Any = False
    if not args.quiet:
        progress = _progress_bar()
    rooms = ifc.load(args.model, threads=args.threads, progress=progress)
    timings["geometry"] = time.perf_counter() - t0
    settings = {k: getattr(args, k) for k in ("distance", "angle", "min_area", "wall_gap", "slab_gap", "merge")
                if getattr(args, k) is not None}
    if settings.get("merge") == "pair":  # the compiler's name for one edge per room pair
        settings["merge"] = "room"
    t0 = time.perf_counter()
    graph = ifc.compile_rooms(rooms, **settings)
    timings["build"] = time.perf_counter() - t0
    walk = routes.Route([], [], math.inf)
    if args.route:
        try:
            start, end = (ifc.find_room(graph, key) for key in args.route)
        except KeyError as exc:
            raise CommandError(exc.args[0]) from None
        # What ifc.walk_route walks, with the contacts crossed as well.
        walk = routes.route(graph, start, end, via=ifc.is_walkable, cost="walk")
    route = walk.rooms
    written = []
    if args.cypher:
        t0 = time.perf_counter()
        count = write_cypher(graph, args.cypher)
        timings["cypher"] = time.perf_counter() - t0
        written.append(f"{args.cypher} ({count} statements)")
    if args.json:
        t0 = time.perf_counter()
        write_json(graph, args.json)
        timings["json"] = time.perf_counter() - t0
        written.append(args.json)
    if args.png:
        t0 = time.perf_counter()
        draw(rooms, graph, args.png, route=route)
        timings["png"] = time.perf_counter() - t0
        written.append(args.png)
    if args.db:
        t0 = time.perf_counter()
        try:
            db = importlib.import_module("kovalith.db")
        except ImportError:
            raise CommandError("--db needs kovalith.db, which this installation does not have") from None
        target, close = open_database(args.db)
        try:
            db.load(graph, target)
        finally:
            close()
        timings["database"] = time.perf_counter() - t0
        written.append(args.db)
    if not args.quiet:
        print(summary(rooms, graph, timings))
        if args.route:
            print(f"route:              {_route_text(graph, walk)}")
        for item in written:
            print(f"wrote {item}")
    return 0


def draw(rooms: Any, graph: SpatialGraph, path: str | os.PathLike[str], *, route: Sequence[int] = ()) -> None:
    """The storey picture of a loaded model: `kovalith.plot.draw_storeys` with
    the model's doors, slab openings, room names and kinds."""
    from kovalith import plot

    doors = [m for m, p in zip(rooms.openings, rooms.opening_products) if p.ifc_class.startswith("IfcDoor")]
    holes = [m for m, p in zip(rooms.openings, rooms.opening_products)
             if p.ifc_class == "IfcOpeningElement" and p.host is not None and p.host.startswith("IfcSlab")
             and not p.filled_by]
    nodes = graph.nodes
    plot.draw_storeys(
        graph, rooms.rooms, path, route=route, doors=doors, holes=holes,
        storey=lambda i: nodes[i].get_attribute("storey"),
        label=lambda i: str(nodes[i].get_attribute("name") or ""),
        kind=lambda i: str(nodes[i].get_attribute("long_name") or ""),
        title=f"{os.path.basename(rooms.source)}: rooms, contacts" + (" and a route" if route else ""),
    )


def _progress_bar() -> Any:
    from tqdm import tqdm  # type: ignore[import-untyped]

    state: dict[str, Any] = {}

    def update(done: int, total: int) -> None:
        if "bar" not in state:
            state["bar"] = tqdm(total=total, unit="product", desc="geometry", leave=False,
                                disable=total < PROGRESS_MIN_PRODUCTS)
        bar = state["bar"]
        bar.update(done - bar.n)
        if done >= total:
            bar.close()

    return update


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit code (0 done, 1 failed, 2 usage)."""
    parser = _parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exc:  # argparse has printed its message
        return int(exc.code or 0)
    try:
        if args.command == "graph":
            return _graph_command(args)
    except KeyboardInterrupt:
        print("kovalith: interrupted", file=sys.stderr)
        return 1
    except (CommandError, ImportError, OSError, ValueError, TypeError, IndexError) as exc:
        print(f"kovalith: {_one_line(exc)}", file=sys.stderr)
        return 1
    except Exception as exc:  # a database client's own error types, for example
        print(f"kovalith: {type(exc).__name__}: {_one_line(exc)}", file=sys.stderr)
        return 1
    parser.error(f"unknown command {args.command}")
    return 2


def _one_line(exc: BaseException) -> str:
    if isinstance(exc, OSError) and exc.filename is not None and exc.strerror:
        return f"{exc.filename}: {exc.strerror}"
    text = str(exc.args[0]) if isinstance(exc, KeyError) and exc.args else str(exc)
    return " ".join(text.split()) or type(exc).__name__


if __name__ == "__main__":
    sys.exit(main())
