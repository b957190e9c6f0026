! Four packed-record pairs as a Fortran program of the family writes them:
! unformatted sequential records of 8-byte integer words. Pair ip is a
! "GRID" label (word 2 ip, name "OLDN", word 4 -ip, ip x 8 values, density
! 1) and its 8 * ip data words. Name and kind words are the integers whose
! most significant byte is the first character.
!
!   pkrename_fwriter FILE CONVERT     CONVERT is NATIVE or BIG_ENDIAN
program pkrename_fwriter
  implicit none
  integer(8), parameter :: grid = int(z'4752494420202020', 8)
  integer(8), parameter :: oldn = int(z'4F4C444E20202020', 8)
  character(len=512) :: path
  character(len=16) :: conv
  integer(8) :: label(8), values(32)
  integer :: ip, i, n

  call get_command_argument(1, path)
  call get_command_argument(2, conv)
  open (10, file=trim(path), form='unformatted', access='sequential', &
       status='replace', action='write', convert=trim(conv))
  do ip = 1, 4
    n = 8 * ip
    label = [grid, int(ip, 8), oldn, int(-ip, 8), int(ip, 8), 8_8, 0_8, 1_8]
    do i = 1, n
      values(i) = int(i, 8) * 1000003_8 - 77_8 * int(ip, 8)
    end do
    write (10) label
    write (10) values(1:n)
  end do
  close (10)
end program pkrename_fwriter
