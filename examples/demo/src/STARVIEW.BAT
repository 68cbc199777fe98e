@ECHO OFF
REM Starfield Viewer 1.0: the sky map, and the catalogue lines of one
REM constellation when its abbreviation is given (STARVIEW ORI).
TYPE SKYMAP.TXT
IF "%1"=="" GOTO END
FIND "%1" STARS.DAT
:END
