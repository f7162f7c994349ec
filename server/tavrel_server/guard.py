"""What keeps other pages on this desktop from using the server's pages: no page may be framed,
and a request that changes something must come from the server's own pages, with a form token.

Every port of 127.0.0.1 is the same site, so a page served on another loopback port gets the
session cookie sent along with its frames and form posts; the cookie alone proves nothing."""

import asyncio
import hashlib
import hmac
import secrets
from urllib.parse import urlsplit

from aiohttp import web

FORM_FIELD = "form_token"
SIGNIN_COOKIE = "tavrel_signin"  # what the sign-in form's token is bound to before a session
SAFE_METHODS = ("GET", "HEAD", "OPTIONS")
BODY_DEADLINE = 5  # seconds for a form's body: a body sent a byte at a time holds nothing long


async def no_framing(request, response):
    """On every response, before its headers leave: raised redirects and errors included."""
    response.headers["X-Frame-Options"] = "DENY"
    response.headers["Content-Security-Policy"] = "frame-ancestors 'none'"


def _sender(request):
    """The origin the browser says the request came from: Origin, else Referer's; None when
    neither is there."""
    origin = request.headers.get("Origin")
    if origin is not None:
        return origin
    referer = request.headers.get("Referer")
    if referer is None:
        return None
    parts = urlsplit(referer)
    return f"{parts.scheme}://{parts.netloc}"


@web.middleware
async def own_origin(request, handler):
    # Browsers send Origin with every POST (and "null" from opaque origins, refused here); a
    # request with neither header comes from a program on this computer, which could as well
    # load the form first, so the form token is what stops it from acting blindly.
    if request.method not in SAFE_METHODS:
        sender = _sender(request)
        if sender is not None and sender != f"http://{request.host}":
            raise web.HTTPForbidden(text="this request did not come from the server's own pages")
    return await handler(request)


class FormTokens:
    """Tokens for the forms of one server run, each bound to a secret of the user's browser:
    the session token, or before sign-in the sign-in cookie. A new run issues new ones."""

    def __init__(self):
        self._key = secrets.token_bytes(32)

    def issue(self, binding):
        return hmac.new(self._key, binding.encode(), hashlib.sha256).hexdigest()

    async def posted_form(self, request, binding):
        """The posted form, when it carries the token for `binding`; refuses it otherwise."""
        try:
            async with asyncio.timeout(BODY_DEADLINE):
                form = await request.post()
        except TimeoutError:
            raise web.HTTPRequestTimeout(text="the form took too long to arrive") from None
        given = str(form.get(FORM_FIELD, ""))
        if not binding or not hmac.compare_digest(given, self.issue(binding)):
            raise web.HTTPForbidden(
                text="this form has expired or did not come from the server's own pages: "
                "open the page again and retry")
        return form
