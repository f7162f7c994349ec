"""The HTTP side: pages, sign-in, the pending gate, and the /loop stream, on one loopback port."""

import logging
import secrets

from aiohttp import web

from . import connections, guard, loop, pages, skills
from .recognizer import DecoderPool
from .store import Store, Turn, now_utc

COOKIE = "tavrel_session"
# Every answer's Server header.
SERVER_NAME = "tavrel-server"
log = logging.getLogger("tavrel-server")


def _html(text, status=200):
    return web.Response(text=text, status=status, content_type="text/html",
                        headers={"Cache-Control": "no-store"})


def _session(request):
    token = request.cookies.get(COOKIE)
    return token if request.app["store"].has_session(token) else None


def _form_token(request):
    """The token for the forms of a signed-in page, or "" when nobody is signed in."""
    token = _session(request)
    return request.app["forms"].issue(f"session:{token}") if token else ""


async def _session_form(request, token):
    return await request.app["forms"].posted_form(request, f"session:{token}")


@web.middleware
async def _known_host(request, handler):
    # Pages answer only to the addresses they were asked for by name, so a foreign name that
    # resolves to this computer (DNS rebinding) cannot read them.
    if request.host not in request.app["hosts"]:
        return web.Response(status=421, text="unknown host")
    return await handler(request)


async def signin_page(request):
    token = _session(request)
    if token:
        return _html(pages.signin_signed_in(token, _form_token(request)))
    browser = request.cookies.get(guard.SIGNIN_COOKIE) or secrets.token_urlsafe(16)
    response = _html(pages.signin_form(signed_out=request.query.get("signed_out") == "1",
                                       form_token=request.app["forms"].issue(
                                           f"signin:{browser}")))
    response.set_cookie(guard.SIGNIN_COOKIE, browser, httponly=True, samesite="Strict",
                        path="/signin")
    return response


async def signin(request):
    browser = request.cookies.get(guard.SIGNIN_COOKIE)
    await request.app["forms"].posted_form(request, browser and f"signin:{browser}")
    token = request.app["store"].create_session()
    log.info("session created")
    response = web.HTTPSeeOther("/signin")
    response.set_cookie(COOKIE, token, httponly=True, samesite="Lax", path="/",
                        max_age=365 * 24 * 3600)
    raise response


async def signout(request):
    token = _session(request)
    if token:
        await _session_form(request, token)
        request.app["store"].end_session(token)
    response = web.HTTPSeeOther("/signin?signed_out=1")
    response.del_cookie(COOKIE, path="/")
    raise response


async def connect_page(request):
    address = f"ws://{request.host}"
    return _html(pages.connect(_session(request) is not None, address, _form_token(request)))


async def pending(request):
    scheme, _, token = request.headers.get("Authorization", "").partition(" ")
    store = request.app["store"]
    if scheme.lower() != "bearer" or not store.has_session(token.strip()):
        raise web.HTTPUnauthorized(headers={"WWW-Authenticate": "Bearer"})
    waiting = store.first_pending()
    if waiting is None:
        raise web.HTTPNotFound(text="nothing waits")
    return web.json_response({"line": waiting.line})


async def pending_page(request):
    store = request.app["store"]
    session = _session(request)
    waiting = store.first_pending()
    more = max(0, len(store.pending()) - 1)
    answered = request.query.get("answered") == "1"
    # What the session's last answer did, told once, on the page the answer led to.
    done = request.app["answers"].pop(session, None) if answered and session else None
    return _html(pages.pending(session is not None, waiting, more, answered, done,
                               _form_token(request)))


async def pending_answer(request):
    session = _session(request)
    if session is None:
        raise web.HTTPSeeOther("/pending/page")
    form = await _session_form(request, session)
    store = request.app["store"]
    taken = store.take_pending(str(form.get("id", "")))
    if taken is not None:
        approved = form.get("answer") == "approve"
        outcome = skills.perform(taken.action, store) if approved else "declined"
        store.add_turn(Turn(now_utc(), "pending", "", taken.line, outcome))
        request.app["answers"][session] = (taken.line, outcome)
        log.info("pending action %s: %s", taken.action, outcome)
    raise web.HTTPSeeOther("/pending/page?answered=1")


async def history_page(request):
    return _html(pages.history(_session(request) is not None, request.app["store"].history()))


async def notes_page(request):
    return _html(pages.notes(_session(request) is not None, request.app["store"].notes(),
                             _form_token(request), deleted=request.query.get("deleted") == "1"))


async def note_delete(request):
    session = _session(request)
    if session is None:
        raise web.HTTPSeeOther("/notes/page")
    form = await _session_form(request, session)
    deleted = request.app["store"].delete_note(str(form.get("id", "")))
    if deleted:
        log.info("note deleted on the notes page")
    raise web.HTTPSeeOther("/notes/page?deleted=1" if deleted else "/notes/page")


async def root(request):
    raise web.HTTPSeeOther("/connect")


async def name_the_server(request, response):
    """The program recognises its local server by this, where the configured one is away."""
    response.headers["Server"] = SERVER_NAME


async def _changes_saved(request, response):
    # No answer leaves before what its request changed is in the state file.
    await request.app["store"].saved()


async def _close_store(app):
    await app["store"].close()


def make_app(state_dir, open_connections, slot_wait=loop.SLOT_WAIT, audio_lag=loop.AUDIO_LAG,
             silence=loop.SILENCE):
    app = web.Application(middlewares=[open_connections.middleware, _known_host,
                                       guard.own_origin])
    app.on_response_prepare.append(guard.no_framing)
    app.on_response_prepare.append(name_the_server)
    app.on_response_prepare.append(_changes_saved)
    app.on_cleanup.append(_close_store)
    app["store"] = Store(state_dir)
    app["forms"] = guard.FormTokens()
    app["pool"] = DecoderPool(skills.grammar())
    app["hosts"] = set()
    app["slot_wait"], app["audio_lag"], app["silence"] = slot_wait, audio_lag, silence
    app["answers"] = {}  # session token -> (line, outcome) of its last answer, until shown
    app.add_routes([
        web.get("/", root),
        web.get("/signin", signin_page),
        web.post("/signin", signin),
        web.post("/signout", signout),
        web.get("/connect", connect_page),
        web.get("/pending", pending),
        web.get("/pending/page", pending_page),
        web.post("/pending/answer", pending_answer),
        web.get("/history/page", history_page),
        web.get("/notes/page", notes_page),
        web.post("/notes/delete", note_delete),
        web.get("/loop", loop.handle),
    ])
    return app


async def serve(state_dir, port, **limits):
    """Starts the server on the loopback interface; returns the runner and the bound port."""
    open_connections = connections.Connections()
    app = make_app(state_dir, open_connections, **limits)
    await app["pool"].warm()
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = connections.Site(runner, port, open_connections)
    await site.start()
    bound = site.port()
    app["hosts"].update({f"127.0.0.1:{bound}", f"localhost:{bound}"})
    return runner, bound
